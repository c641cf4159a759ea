#!/usr/bin/env bash
# scripts/plant-faults.sh: plants each slip of tests/faults/ in turn; does its test catch it?
#
# Usage: scripts/plant-faults.sh [PATCH...]   (default: every tests/faults/*.patch)
#   A patch is header lines (Fault: the slip; Preset: the trees to rebuild, or none; Caught-by:
#   one bash command that fails with the slip in place), then a git diff. Per patch: apply,
#   rebuild the presets named, run Caught-by from the tree's root, timed, revert; one row
#   "CAUGHT|MISSED  seconds  file  fault". Then the table; exit 1 if any was MISSED, 2 on an
#   error. Refuses a tree with uncommitted changes to tracked files; the trap reverts the patch
#   on any exit (Ctrl-C, an error), so the tree is left as it was. Root on a clone of another
#   user (sudo) does every step as the clone's owner, so that nothing in it becomes root's.
#   At the end the trees it rebuilt are built again from the clean sources, and the Windows
#   release files in dist/ are made again when a slip was in the installers.
#   LINKLAMP_JOBS: build jobs (default 8). Not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

# Every step that reads or writes the tree runs as its owner: for root on a user's clone
# through setpriv (with the owner's groups and home), else as the caller.
owner_uid=$(stat -c %u "$root")
as_owner=()
if [ "$(id -u)" -eq 0 ] && [ "$owner_uid" -ne 0 ]; then
    owner_home=$(getent passwd "$owner_uid" | cut -d: -f6) || {
        echo "plant-faults: the tree's owner (uid $owner_uid) has no account here" >&2
        exit 2
    }
    as_owner=(setpriv --reuid="$owner_uid" --regid="$(stat -c %g "$root")" --init-groups
        env HOME="$owner_home" USER="$(id -nu "$owner_uid")" LOGNAME="$(id -nu "$owner_uid")")
fi
owner() { "${as_owner[@]}" "$@"; }

if [ $# -eq 0 ]; then
    shopt -s nullglob
    set -- tests/faults/*.patch
    shopt -u nullglob
    [ $# -gt 0 ] || { echo "plant-faults: no patches in tests/faults/" >&2; exit 2; }
fi

if ! owner git diff --quiet HEAD -- || ! owner git diff --cached --quiet HEAD --; then
    echo "plant-faults: uncommitted changes to tracked files; commit or stash them first" >&2
    owner git status --short --untracked-files=no >&2
    exit 2
fi

# The value of header KEY of patch $1 (the lines before its first "diff --git").
header() {
    awk -v key="$2:" '/^diff --git /{exit} index($0, key) == 1 {
        sub("^" key "[ \t]*", ""); print; exit}' "$1"
}

# Every patch first: its header whole and its diff applying to this tree, before any is planted.
for patch in "$@"; do
    [ -f "$patch" ] || { echo "plant-faults: no file $patch" >&2; exit 2; }
    for key in Fault Preset Caught-by; do
        [ -n "$(header "$patch" "$key")" ] || {
            echo "plant-faults: $patch has no $key: line" >&2
            exit 2
        }
    done
    for preset in $(header "$patch" Preset); do
        case $preset in
        native | asan | tsan | mingw | none) ;;
        *) echo "plant-faults: $patch: unknown preset '$preset'" >&2; exit 2 ;;
        esac
    done
    owner git apply --check "$patch" || { echo "plant-faults: $patch does not apply" >&2; exit 2; }
done

logs=$(mktemp -d /tmp/plant-faults.XXXXXX)
[ ${#as_owner[@]} -eq 0 ] || chown "$owner_uid" "$logs"
planted=""  # the patch now in the tree
touched=() # the paths it changes

# Puts the files the planted patch changed back as HEAD has them (removing those it added), and
# checks that the tree is clean again.
revert() {
    [ -n "$planted" ] || return 0
    local path
    for path in "${touched[@]}"; do
        if owner git cat-file -e "HEAD:$path" 2>/dev/null; then
            owner git checkout -q HEAD -- "$path"
        else
            owner rm -f -- "$path"
        fi
    done
    planted=""
    if ! owner git diff --quiet HEAD --; then
        echo "plant-faults: the tree is not clean after reverting; see git status" >&2
        return 1
    fi
}
on_exit() {
    local status=$?
    revert || status=2
    exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

rows=()
missed=0
declare -A rebuilt=()
release_again=no
for patch in "$@"; do
    name=$(basename "$patch")
    fault=$(header "$patch" Fault)
    command=$(header "$patch" Caught-by)
    log=$logs/${name%.patch}.log
    mapfile -t touched < <(owner git apply --numstat "$patch" | cut -f3-)
    for path in "${touched[@]}"; do
        case $path in packaging/*) release_again=yes ;; esac
    done
    planted=$patch
    owner git apply "$patch"
    built=yes
    for preset in $(header "$patch" Preset); do
        [ "$preset" != none ] || continue
        rebuilt[$preset]=1
        dir=$(preset_dir "$preset")
        # shellcheck disable=SC2016 # the inner shell's own arguments
        if ! owner bash -c '[ -f "$1/build.ninja" ] || cmake --preset "$2" >/dev/null &&
                nice cmake --build "$1" -j "$3"' _ "$dir" "$preset" "${LINKLAMP_JOBS:-8}" \
            >>"$log" 2>&1; then
            built=no
            echo "plant-faults: $name: building the $preset tree failed (see $log)" >&2
        fi
    done
    start=$(date +%s.%N)
    verdict=MISSED
    if [ "$built" = yes ]; then
        if owner bash -c "$command" >>"$log" 2>&1; then
            echo "plant-faults: $name: the slip passed '$command' (see $log)" >&2
        else
            verdict=CAUGHT
        fi
    fi
    seconds=$(echo "$(date +%s.%N) $start" | awk '{printf "%.2f", $1 - $2}')
    revert
    [ "$verdict" = CAUGHT ] || missed=$((missed + 1))
    row=$(printf '%-6s  %6s  %s  %s' "$verdict" "$seconds" "$name" "$fault")
    echo "$row"
    rows+=("$row")
done

# The trees and release files as the clean sources build them, not with the last slip in.
for preset in "${!rebuilt[@]}"; do
    echo "plant-faults: building the $preset tree again from the clean sources"
    owner nice cmake --build "$(preset_dir "$preset")" -j "${LINKLAMP_JOBS:-8}" >>"$logs/rebuild.log" 2>&1 ||
        { echo "plant-faults: rebuilding $preset failed (see $logs/rebuild.log)" >&2; exit 2; }
done
if [ "$release_again" = yes ]; then
    echo "plant-faults: making the Windows release files again from the clean sources"
    owner scripts/release.sh --windows-only >>"$logs/rebuild.log" 2>&1 ||
        { echo "plant-faults: scripts/release.sh failed (see $logs/rebuild.log)" >&2; exit 2; }
fi

echo
echo "=== planted faults: $((${#rows[@]} - missed)) of ${#rows[@]} caught (logs in $logs)"
printf '%s\n' "${rows[@]}"
[ "$missed" -eq 0 ] || exit 1
