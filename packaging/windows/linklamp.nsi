; packaging/windows/linklamp.nsi: the per-user Windows installer of LinkLamp, built on Linux by
; scripts/release.sh with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=DIR -DCHECKER=EXE -DLAUNCHER=EXE -DICON=ICO [-DWIZARD=BMP]
;            [-DFINALIZE_UNINSTALLER=COMMAND] [-DPLUGINS=DIR] -DOUTFILE=FILE linklamp.nsi
; STAGE holds linklamp.exe, linklampctl.exe (when built), README.txt and LICENSE; CHECKER is
; settings-check.exe, which checks the gateway and MAC address; LAUNCHER is uninstall.exe
; (uninstall_launcher.cpp), which runs the uninstaller written here, uninstall-steps.exe, from a
; copy in the temporary folder and waits for it; ICON is the lamp icon (res/make_icons.py's
; linklamp.ico, 16 to 256 pixels: the setup's, the uninstaller's and the shortcuts', installed
; beside linklamp.exe) and WIZARD the picture of the welcome and finish pages; FINALIZE_UNINSTALLER runs on the uninstaller before it is stored
; (its version resource, a signature), with %1 for its file.
;
; Installs without administrator rights into the user's local programs folder, with
; uninstall.exe beside linklamp.exe, a Start-menu shortcut carrying the gateway and MAC given
; (and the same shortcut in the Startup folder when chosen), and an uninstall entry for this
; user, which also keeps the choices for the next upgrade.
; Silent: setup.exe /S [/GATEWAY=host] [/MAC=aa-bb-cc-dd-ee-ff] [/AUTOSTART[=0|1]]
; [/ALLOWDOWNGRADE] [/D=folder], the names in any case, each once, /D= last. An upgrade
; keeps the earlier choices but those a switch names; /GATEWAY= clears the gateway (and the
; MAC, which needs one), /MAC= the MAC. An unknown switch, a value not of the accepted form or a
; quote on the command line ends the installer with exit code 2 and nothing changed (with a
; message box when not silent). A running LinkLamp is closed and its process awaited for up to
; 20 s (else exit code 3); a file that another program holds is never skipped (exit code 4);
; the uninstaller has the same codes. uninstall.exe /S returns when everything is removed. An install over a newer version ends with exit code 5
; unless /ALLOWDOWNGRADE is given; one beside the per-machine MSI's with exit code 6.

!ifndef VERSION
  !error "VERSION is required: makensis -DVERSION=x.y.z"
!endif
!ifndef STAGE
  !error "STAGE is required: the folder with the files to install"
!endif
!ifndef CHECKER
  !error "CHECKER is required: settings-check.exe"
!endif
!ifndef LAUNCHER
  !error "LAUNCHER is required: uninstall.exe, which runs the uninstaller and waits for it"
!endif
!ifndef ICON
  !error "ICON is required: the lamp icon"
!endif
!ifndef OUTFILE
  !define OUTFILE "linklamp-${VERSION}-setup.exe"
!endif
; PLUGINS (optional): a folder of NSIS's plug-in DLLs (signed copies) to store instead of
; makensis's own; the later folder wins.
!ifdef PLUGINS
  !addplugindir /x86-unicode "${PLUGINS}"
!endif

Unicode true
SetCompressor /SOLID lzma
Name "LinkLamp ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
BrandingText "LinkLamp ${VERSION}"
InstallDir "$LOCALAPPDATA\Programs\LinkLamp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LinkLamp"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
!define WINDOW_CLASS "LinkLampDlgClass"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "LinkLamp"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
; The uninstaller is written from the same stub: FINALIZE_UNINSTALLER gives it its own
; FileDescription and OriginalFilename, which fit in the room of these.
VIAddVersionKey /LANG=1033 "FileDescription" "LinkLamp installer ${VERSION}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "linklamp-${VERSION}-setup.exe"
VIAddVersionKey /LANG=1033 "CompanyName" "The LinkLamp developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The LinkLamp developers, MIT licence"
!ifdef FINALIZE_UNINSTALLER
  !uninstfinalize '${FINALIZE_UNINSTALLER}'
!endif

!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"

Var Gateway
Var Mac
Var Autostart
Var Arguments
Var GatewayField
Var MacField
Var AutostartBox
Var GatewayGiven
Var MacGiven
Var AutostartGiven
Var ClosedRunning
Var SilentGiven
Var NcrcGiven
Var AllowDowngrade

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!ifdef WIZARD
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!endif
; Cancel asks first.
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Stop installing LinkLamp? Nothing has been changed yet."
!define MUI_UNABORTWARNING
!define MUI_UNABORTWARNING_TEXT "Stop removing LinkLamp? It stays installed as it is."
!define MUI_WELCOMEPAGE_TITLE "LinkLamp ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "LinkLamp shows your gateway's outside connection as a traffic light in the notification area, dials and hangs up its connections, and wakes a machine of your network.$\r$\n$\r$\nThis installs it for you alone, without administrator rights. A LinkLamp that is running is closed first (the last page starts it again); an installed LinkLamp is upgraded and keeps your choices."
!define MUI_FINISHPAGE_TITLE "LinkLamp is installed"
!define MUI_FINISHPAGE_TEXT "Start LinkLamp from the Start menu. Its lamp is in the notification area: right click on it for the window."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start LinkLamp now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartLinkLamp

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE"
Page custom SettingsPage SettingsLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Sets $R0 to 1 when $Gateway and $Mac are accepted by settings-check.exe (the one rule of
; the page, the switches and the MSI), and then sets them to the values to use (trimmed, the
; MAC joined by '-'); else sets $R0 to 0 with the reason in $R1. A quote or backslash, which
; the check program's command line could not carry, is refused first.
Function CheckSettings
  StrCpy $R1 "$Gateway$Mac"
  StrCpy $R2 '"\'
  Call HasAnyOf
  ${If} $R0 == 1
    StrCpy $R0 0
    StrCpy $R1 "The gateway and the MAC address may hold only letters, digits, '.', '-' and ':'."
    Return
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\settings-check.exe" "${CHECKER}"
  nsExec::ExecToStack '"$PLUGINSDIR\settings-check.exe" "$Gateway" "$Mac"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    StrCpy $R0 0
    StrCpy $R1 $1
    ${If} $R1 == ""
      StrCpy $R1 "The gateway and MAC address could not be checked ($0)."
    ${EndIf}
    Return
  ${EndIf}
  ; "GATEWAY MAC": neither holds a space.
  StrLen $2 $1
  StrCpy $3 0
  ${DoWhile} $3 < $2
    StrCpy $4 $1 1 $3
    ${If} $4 == " "
      ${ExitDo}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  StrCpy $Gateway $1 $3
  IntOp $3 $3 + 1
  StrCpy $Mac $1 "" $3
  StrCpy $R0 1
FunctionEnd

; Sets $R0 to 1 when $R1 holds any character of $R2, else to 0; changes no other register.
Function HasAnyOf
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R0 0
  StrLen $R3 $R1
  ${DoWhile} $R3 > 0
    ${If} $R0 == 1
      ${ExitDo}
    ${EndIf}
    IntOp $R3 $R3 - 1
    StrCpy $R4 $R1 1 $R3
    StrLen $R5 $R2
    ${DoWhile} $R5 > 0
      IntOp $R5 $R5 - 1
      StrCpy $R6 $R2 1 $R5
      ${If} $R6 S== $R4
        StrCpy $R0 1
      ${EndIf}
    ${Loop}
  ${Loop}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd

; Takes the next word (up to a space or tab) off the front of $5 into $6; $6 is "" when none
; is left. Changes $7 and $8.
Function NextWord
  ${Do}
    StrCpy $6 $5 1
    ${If} $6 == " "
    ${OrIf} $6 == "$\t"
      StrCpy $5 $5 "" 1
    ${Else}
      ${ExitDo}
    ${EndIf}
  ${Loop}
  StrLen $8 $5
  StrCpy $7 0
  ${DoWhile} $7 < $8
    StrCpy $6 $5 1 $7
    ${If} $6 == " "
    ${OrIf} $6 == "$\t"
      ${ExitDo}
    ${EndIf}
    IntOp $7 $7 + 1
  ${Loop}
  StrCpy $6 $5 $7
  StrCpy $5 $5 "" $7
FunctionEnd

; Makes the installer silent when the command line in $0 holds the silent switch in any case,
; before anything can show a box: NSIS itself takes only "/S".
Function SilentInAnyCase
  StrCpy $5 $0
  ${Do}
    Call NextWord
    ${If} $6 == ""
      ${ExitDo}
    ${EndIf}
    ${If} $6 == "/S"
      SetSilent silent
    ${EndIf}
  ${Loop}
FunctionEnd

; Reads the switches of the command line in $0 into $Gateway, $Mac and $Autostart (and the
; *Given flags); sets $R9 to "" or to why the command line is refused. Known are NSIS's own
; /S, /NCRC and /D= (NSIS takes /D= off the line itself when it is written so; this reads it in
; another case), /GATEWAY=, /MAC=, /AUTOSTART[=0|1] and /ALLOWDOWNGRADE, each at most once; their
; names in any case.
Function ParseSwitches
  StrCpy $R9 ""
  StrCpy $R8 ""
  StrCpy $5 $0
  ${Do}
    Call NextWord
    ${If} $6 == ""
      ${ExitDo}
    ${EndIf}
    StrCpy $9 $6 9
    StrCpy $4 $6 5
    StrCpy $3 $6 3
    ${If} $6 == "/S"
      ${If} $SilentGiven == 1
        StrCpy $R9 "/S is given twice."
        Return
      ${EndIf}
      StrCpy $SilentGiven 1
    ${ElseIf} $6 == "/NCRC"
      ${If} $NcrcGiven == 1
        StrCpy $R9 "/NCRC is given twice."
        Return
      ${EndIf}
      StrCpy $NcrcGiven 1
    ${ElseIf} $6 == "/ALLOWDOWNGRADE"
      ${If} $AllowDowngrade == 1
        StrCpy $R9 "/ALLOWDOWNGRADE is given twice."
        Return
      ${EndIf}
      StrCpy $AllowDowngrade 1
    ${ElseIf} $3 == "/D="
      ; As NSIS reads it: the rest of the line is the folder.
      StrCpy $R8 "$6$5" "" 3
      StrCpy $INSTDIR $R8
      ${ExitDo}
    ${ElseIf} $9 == "/GATEWAY="
      ${If} $GatewayGiven == 1
        StrCpy $R9 "/GATEWAY= is given twice."
        Return
      ${EndIf}
      StrCpy $GatewayGiven 1
      StrCpy $Gateway $6 "" 9
    ${ElseIf} $4 == "/MAC="
      ${If} $MacGiven == 1
        StrCpy $R9 "/MAC= is given twice."
        Return
      ${EndIf}
      StrCpy $MacGiven 1
      StrCpy $Mac $6 "" 5
    ${ElseIf} $6 == "/AUTOSTART"
    ${OrIf} $6 == "/AUTOSTART=1"
    ${OrIf} $6 == "/AUTOSTART=0"
      ${If} $AutostartGiven == 1
        StrCpy $R9 "/AUTOSTART is given twice."
        Return
      ${EndIf}
      StrCpy $AutostartGiven 1
      StrCpy $Autostart 1
      ${If} $6 == "/AUTOSTART=0"
        StrCpy $Autostart 0
      ${EndIf}
    ${Else}
      StrCpy $R9 "Unknown switch or value: $6$\r$\n$\r$\nKnown are /S, /GATEWAY=host, /MAC=aa-bb-cc-dd-ee-ff, /AUTOSTART (or /AUTOSTART=1, /AUTOSTART=0), /ALLOWDOWNGRADE and, last, /D=folder."
      Return
    ${EndIf}
  ${Loop}
  ; /D= takes the rest of the line: a switch after it would end up in the folder's name. NSIS
  ; has taken it off $CMDLINE (and the '/' out of the name): the process's own command line
  ; still has it.
  System::Call 'kernel32::GetCommandLine() t .r1'
  StrLen $8 $1
  StrCpy $7 0
  StrCpy $2 ""
  ${DoWhile} $7 < $8
    StrCpy $6 $1 4 $7
    ${If} $6 S== " /D="
      StrCpy $2 $1 "" $7
      StrCpy $2 $2 "" 4
      ${ExitDo}
    ${EndIf}
    IntOp $7 $7 + 1
  ${Loop}
  ${If} $2 == ""
    ; Read above (another case): the rest of the line.
    StrCpy $2 $R8
  ${EndIf}
  StrLen $8 $2
  StrCpy $7 0
  ${DoWhile} $7 < $8
    StrCpy $6 $2 2 $7
    ${If} $6 == " /"
      StrCpy $R9 "/D= must come last, unquoted: the folder it gives ($2) holds a switch."
      Return
    ${EndIf}
    IntOp $7 $7 + 1
  ${Loop}
FunctionEnd

; Ends the installer with exit code 2 and nothing changed, with a message box saying $R1 when
; not silent.
Function RefuseCommandLine
  MessageBox MB_OK|MB_ICONSTOP "LinkLamp was not installed: $R1" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

; Exit codes past 2 (also those of uninstall.exe): nothing was changed.
!define EXIT_STILL_RUNNING 3
!define EXIT_FILE_IN_USE 4
!define EXIT_DOWNGRADE 5
!define EXIT_OTHER_PACKAGE 6
; The one exit code after which something was changed: the uninstall removed everything but its
; folder with uninstall.exe, whose file it could not move away (another drive than %TEMP%).
!define EXIT_FOLDER_LEFT 7
; The MSI's upgrade code (linklamp.wxs): its per-machine install is found by it.
!define MSI_UPGRADE_CODE "{0887EAB9-4BEA-48F8-9AAC-6E56BA32A1AD}"
; How long a running LinkLamp is given to end after it was asked to close, in seconds.
!define CLOSE_BOUND_SECONDS 20
!define SYNCHRONIZE 0x00100000

; Sets $R2 to NAME when $R2 is still empty and $INSTDIR\NAME is held.
!macro FIRST_HELD PREFIX NAME
  ${If} $R2 == ""
    StrCpy $R1 "$INSTDIR\${NAME}"
    Call ${PREFIX}FileHeld
    ${If} $R0 == 1
      StrCpy $R2 "${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; Asks a running LinkLamp to close as its Exit does (WM_COMMAND with IDCANCEL to the status
; window) and waits for its process to end (the handle from the window's process id), asking
; again every second, for up to CLOSE_BOUND_SECONDS. Sets $ClosedRunning to 1 when it asked one
; to close, and $R0 to 1 when one still runs at the end (else 0).
!macro CLOSE_RUNNING_DEFINE PREFIX
Function ${PREFIX}CloseRunning
  StrCpy $R0 0
  StrCpy $2 0
  ${Do}
    FindWindow $1 "${WINDOW_CLASS}" ""
    ${If} $1 = 0
      ${ExitDo}
    ${EndIf}
    StrCpy $ClosedRunning 1
    StrCpy $3 0
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r3) i .r5'
    StrCpy $4 0
    ${If} $3 <> 0
      System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r3) p .r4'
    ${EndIf}
    ; Asked once a second (posted: a hung LinkLamp holds up no one) until the process has
    ; ended; its window goes first.
    StrCpy $6 0
    ${Do}
      ${If} $2 >= ${CLOSE_BOUND_SECONDS}
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
      System::Call 'user32::IsWindow(p r1) i .r5'
      ${If} $5 <> 0
        System::Call 'user32::PostMessageW(p r1, i ${WM_COMMAND}, p 2, p 0) i .r5'
      ${EndIf}
      ${If} $4 != 0
        System::Call 'kernel32::WaitForSingleObject(p r4, i 1000) i .r5'
        ${If} $5 = 0
          StrCpy $6 1
          ${ExitDo}
        ${EndIf}
      ${Else}
        ; No handle to wait on: the window's end is all there is to see.
        Sleep 1000
        System::Call 'user32::IsWindow(p r1) i .r5'
        ${If} $5 = 0
          StrCpy $6 1
          ${ExitDo}
        ${EndIf}
      ${EndIf}
    ${Loop}
    ${If} $4 != 0
      System::Call 'kernel32::CloseHandle(p r4)'
    ${EndIf}
    ${If} $6 != 1
      StrCpy $R0 1
      ${ExitDo}
    ${EndIf}
  ${Loop}
FunctionEnd

; Sets $R0 to 1 when file $R1 exists and cannot be opened for writing (another program holds
; it: a LinkLamp of another user, a virus scanner), else to 0.
Function ${PREFIX}FileHeld
  StrCpy $R0 0
  ${If} ${FileExists} $R1
    ClearErrors
    FileOpen $5 $R1 a
    ${If} ${Errors}
      StrCpy $R0 1
    ${Else}
      FileClose $5
    ${EndIf}
  ${EndIf}
FunctionEnd

; Closes a running LinkLamp and makes sure that the installed files can be replaced or removed,
; before anything is changed. When they cannot: silent, ends with EXIT_STILL_RUNNING or
; EXIT_FILE_IN_USE; in the wizard, says what to do and offers Retry and Cancel.
Function ${PREFIX}MakeFilesFree
  ${Do}
    Call ${PREFIX}CloseRunning
    ${If} $R0 == 1
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "LinkLamp is still running: it did not end within ${CLOSE_BOUND_SECONDS} seconds of being asked to close.$\r$\n$\r$\nEnd it (Exit in its lamp's menu, or End task in the Task Manager), then choose Retry. Nothing has been changed." /SD IDCANCEL IDRETRY again
      SetErrorLevel ${EXIT_STILL_RUNNING}
      Quit
    ${EndIf}
    StrCpy $R2 ""
    !insertmacro FIRST_HELD "${PREFIX}" linklamp.exe
    !insertmacro FIRST_HELD "${PREFIX}" linklampctl.exe
    !if "${PREFIX}" == ""
      ; (uninstall.exe runs while the uninstaller does: it moves the file away instead.)
      !insertmacro FIRST_HELD "${PREFIX}" uninstall.exe
    !endif
    !insertmacro FIRST_HELD "${PREFIX}" uninstall-steps.exe
    !insertmacro FIRST_HELD "${PREFIX}" linklamp.ico
    !insertmacro FIRST_HELD "${PREFIX}" README.txt
    !insertmacro FIRST_HELD "${PREFIX}" LICENSE
    ${If} $R2 == ""
      ${ExitDo}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R2 is in use by another program and cannot be replaced or removed.$\r$\n$\r$\nClose that program (another user's LinkLamp, a program that shows the file), then choose Retry. Nothing has been changed." /SD IDCANCEL IDRETRY again
    SetErrorLevel ${EXIT_FILE_IN_USE}
    Quit
  again:
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_DEFINE ""
!insertmacro CLOSE_RUNNING_DEFINE "un."

Function .onInit
  SetShellVarContext current
  StrCpy $ClosedRunning 0
  StrCpy $GatewayGiven 0
  StrCpy $MacGiven 0
  StrCpy $AutostartGiven 0
  StrCpy $SilentGiven 0
  StrCpy $NcrcGiven 0
  StrCpy $AllowDowngrade 0
  ${GetParameters} $0
  Call SilentInAnyCase
  ; The choices of an earlier install: the page's defaults, and what a silent upgrade keeps.
  ReadRegStr $Gateway HKCU "${UNINSTALL_KEY}" "Gateway"
  ReadRegStr $Mac HKCU "${UNINSTALL_KEY}" "MAC"
  ReadRegStr $Autostart HKCU "${UNINSTALL_KEY}" "Autostart"
  ${If} $Autostart != 1
    StrCpy $Autostart 0
  ${EndIf}
  ; A quote on the command line can only hide a switch from the reading below (no accepted
  ; gateway or MAC has one): such a command line is refused like a wrong value.
  StrCpy $R1 $0
  StrCpy $R2 '"'
  Call HasAnyOf
  ${If} $R0 == 1
    StrCpy $R1 "the command line holds a quote."
    Call RefuseCommandLine
  ${EndIf}
  Call ParseSwitches
  ${If} $R9 != ""
    StrCpy $R1 $R9
    Call RefuseCommandLine
  ${EndIf}
  ; Not beside the per-machine package: two installs, two Start-menu entries, two LinkLamps
  ; started at log-on.
  System::Call 'msi::MsiEnumRelatedProducts(t "${MSI_UPGRADE_CODE}", i 0, i 0, t .r1) i .r2'
  ${If} $2 = 0
    MessageBox MB_OK|MB_ICONSTOP "LinkLamp is installed for all users of this computer (linklamp-x.y.z.msi), which this per-user installer does not go beside. Nothing was changed.$\r$\n$\r$\nUse that one, or have it removed first." /SD IDOK
    SetErrorLevel ${EXIT_OTHER_PACKAGE}
    Quit
  ${EndIf}
  ; No downgrade over a newer install, unless asked for.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $1 != ""
  ${AndIf} $AllowDowngrade != 1
    ${VersionCompare} $1 "${VERSION}" $2
    ${If} $2 == 1
      MessageBox MB_OK|MB_ICONSTOP "LinkLamp $1 is installed, which is newer than this installer's ${VERSION}. Nothing was changed.$\r$\n$\r$\nTo install ${VERSION} over it all the same, run the installer with /ALLOWDOWNGRADE." /SD IDOK
      SetErrorLevel ${EXIT_DOWNGRADE}
      Quit
    ${EndIf}
  ${EndIf}
  ; No gateway, no MAC: a kept MAC goes with the gateway that /GATEWAY= cleared.
  ${If} $GatewayGiven == 1
  ${AndIf} $Gateway == ""
  ${AndIf} $MacGiven == 0
    StrCpy $Mac ""
  ${EndIf}
  ; Silent, everything is checked now; on the page, the values the switches gave (the page
  ; checks the rest when left).
  ${If} ${Silent}
  ${OrIf} $GatewayGiven == 1
  ${OrIf} $MacGiven == 1
    Call CheckSettings
    ${If} $R0 == 0
      Call RefuseCommandLine
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SettingsPage
  !insertmacro MUI_HEADER_TEXT "Gateway" "Where LinkLamp asks for the state of the connection."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 26u "Gateway: the LAN address or host name of the gateway that runs linklampd, such as 192.168.1.1. Left empty, LinkLamp starts without one and asks for it in its window at every start: it keeps nothing between runs."
  Pop $0
  ${NSD_CreateText} 0 28u 60% 12u $Gateway
  Pop $GatewayField
  ${NSD_CreateLabel} 0 50u 100% 18u "MAC address of a machine to wake (optional, needs the gateway), such as 00-11-22-33-44-55:"
  Pop $0
  ${NSD_CreateText} 0 70u 60% 12u $Mac
  Pop $MacField
  ${NSD_CreateCheckbox} 0 92u 100% 12u "Start LinkLamp when I log on"
  Pop $AutostartBox
  ${If} $Autostart == 1
    ${NSD_Check} $AutostartBox
  ${EndIf}
  ${NSD_SetFocus} $GatewayField
  nsDialogs::Show
FunctionEnd

Function SettingsLeave
  ${NSD_GetText} $GatewayField $Gateway
  ${NSD_GetText} $MacField $Mac
  ${NSD_GetState} $AutostartBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Autostart 1
  ${Else}
    StrCpy $Autostart 0
  ${EndIf}
  Call CheckSettings
  ${If} $R0 == 0
    MessageBox MB_OK|MB_ICONEXCLAMATION $R1
    Abort
  ${EndIf}
  ; The values as they are used (trimmed, the MAC joined by '-').
  ${NSD_SetText} $GatewayField $Gateway
  ${NSD_SetText} $MacField $Mac
FunctionEnd

Function StartLinkLamp
  Exec '"$INSTDIR\linklamp.exe" $Arguments'
FunctionEnd

Section "LinkLamp"
  SetShellVarContext current
  Call MakeFilesFree
  ; The shortcuts' arguments: the gateway and MAC given; nothing without a gateway.
  StrCpy $Arguments ""
  ${If} $Gateway != ""
    StrCpy $Arguments $Gateway
    ${If} $Mac != ""
      StrCpy $Arguments "$Gateway $Mac"
    ${EndIf}
  ${EndIf}
  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; A file that cannot be written is never skipped: the wizard offers Retry and Cancel, and a
  ; silent run ends with EXIT_FILE_IN_USE (the files were found free just before, so only a
  ; program that took one meanwhile gets here).
  AllowSkipFiles off
  SetErrorLevel ${EXIT_FILE_IN_USE}
  ClearErrors
  File "${STAGE}\linklamp.exe"
  !if /FileExists "${STAGE}\linklampctl.exe"
    File "${STAGE}\linklampctl.exe"
  !endif
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE"
  File "/oname=uninstall.exe" "${LAUNCHER}"
  File "/oname=linklamp.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\uninstall-steps.exe"
  ${If} ${Errors}
    DetailPrint "A file of LinkLamp could not be written."
    Quit
  ${EndIf}
  SetErrorLevel 0

  ; An upgrade replaces the shortcuts of the earlier install with those of this one's choices.
  Delete "$SMPROGRAMS\LinkLamp.lnk"
  Delete "$SMSTARTUP\LinkLamp.lnk"
  ; The shortcuts show the lamp icon at every size (linklamp.exe's own icons are its tray's).
  CreateShortCut "$SMPROGRAMS\LinkLamp.lnk" "$INSTDIR\linklamp.exe" "$Arguments" \
      "$INSTDIR\linklamp.ico" 0 SW_SHOWNORMAL "" "LinkLamp: the gateway's connection in the notification area"
  ${If} $Autostart == 1
    CreateDirectory "$SMSTARTUP"
    CreateShortCut "$SMSTARTUP\LinkLamp.lnk" "$INSTDIR\linklamp.exe" "$Arguments" \
        "$INSTDIR\linklamp.ico" 0 SW_SHOWNORMAL "" "LinkLamp: the gateway's connection in the notification area"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "LinkLamp"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The LinkLamp developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\linklamp.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; The help and about links: the README beside the program (the project has no web site).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Gateway" "$Gateway"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "MAC" "$Mac"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Autostart" "$Autostart"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  ; Silent, nobody is there to tick "Start LinkLamp now": the LinkLamp that was closed is
  ; started again, with the new choices.
  ${If} ${Silent}
  ${AndIf} $ClosedRunning == 1
    Call StartLinkLamp
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  StrCpy $ClosedRunning 0
  Call un.MakeFilesFree
  ; The program first: should it be taken meanwhile, everything stays as it is.
  ClearErrors
  Delete "$INSTDIR\linklamp.exe"
  ${If} ${Errors}
  ${OrIf} ${FileExists} "$INSTDIR\linklamp.exe"
    SetErrorLevel ${EXIT_FILE_IN_USE}
    MessageBox MB_OK|MB_ICONSTOP "linklamp.exe is in use by another program and cannot be removed. Close that program and run the uninstaller again." /SD IDOK
    Quit
  ${EndIf}
  Delete "$SMPROGRAMS\LinkLamp.lnk"
  Delete "$SMSTARTUP\LinkLamp.lnk"
  Delete "$INSTDIR\linklampctl.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\linklamp.ico"
  Delete "$INSTDIR\uninstall-steps.exe"
  ; uninstall.exe waits for this copy to end, so its file cannot be deleted; a running program's
  ; file can be moved on its volume: beside this copy, into the temporary folder (uninstall.exe
  ; removes what its earlier runs left there).
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    Rename "$INSTDIR\uninstall.exe" "$EXEDIR\uninstall.exe"
  ${EndIf}
  RMDir "$INSTDIR"
  ; The user's programs folder, when the install made it and nothing else is in it.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    SetErrorLevel ${EXIT_FOLDER_LEFT}
    MessageBox MB_OK|MB_ICONEXCLAMATION "LinkLamp is removed, but its folder $INSTDIR with uninstall.exe stays: delete the folder." /SD IDOK
  ${EndIf}
SectionEnd
