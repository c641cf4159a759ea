#!/usr/bin/env bash
# scripts/test-part.sh: the test parts of scripts/test.sh that are more than one command: a build
# tree's ctest (every test that binds or sends in a network namespace of its own, so all run side
# by side) and the Wine suite on the programs the builds made.
#   scripts/test-part.sh ctest PRESET     ctest -j of that preset's tree (mingw: under Wine)
#   scripts/test-part.sh wine-suite tray|program|setup|msi
#                                         scripts/wine-tests.sh, building nothing: the tray
#                                         cases of linklamp.exe, its other cases, those of the
#                                         setup, or those of the MSI; each has its own display,
#                                         prefix and namespace
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

case "${1:-}" in
ctest)
    preset=${2:?usage: $0 ctest PRESET}
    dir=$(preset_dir "$preset")
    [ -f "$dir/CTestTestfile.cmake" ] || { echo "test-part: $dir is not built" >&2; exit 2; }
    if [ "$preset" = mingw ]; then
        # The Windows tests run under Wine, in the build tree's own prefix.
        wine_env "$dir/../wineprefix"
        exec scripts/netns-run.sh bash -euo pipefail -c '
            wineboot -i >/dev/null 2>&1 || true
            # The tests that send run in namespaces of their own, each with its own wineserver,
            # which reads the prefix from disk: wait until this one has written it.
            wineserver -w
            status=0
            (cd "$1" && ctest -j "$(nproc)" --output-on-failure) || status=$?
            wineserver -k || true
            exit "$status"
        ' _ "$dir"
    fi
    cd "$dir"
    exec "$root/scripts/netns-run.sh" ctest -j "$(nproc)" --output-on-failure
    ;;
wine-suite)
    installers=(test_installer.py test_msi.py)
    case "${2:-}" in
    tray) set -- test_tray.py ;;
    program) set -- "${installers[@]/#/--ignore=}" --ignore=test_tray.py ;;
    setup) set -- test_installer.py ;;
    msi) set -- test_msi.py ;;
    *) echo "usage: $0 wine-suite tray|program|setup|msi" >&2; exit 2 ;;
    esac
    LINKLAMP_WINE_NO_BUILD=1 exec scripts/wine-tests.sh -- "$@"
    ;;
*)
    echo "usage: $0 ctest PRESET | wine-suite tray|program|setup|msi" >&2
    exit 2
    ;;
esac
