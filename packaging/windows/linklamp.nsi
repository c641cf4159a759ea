; packaging/windows/linklamp.nsi: the per-user Windows installer of LinkLamp, built on Linux by
; scripts/release.sh with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=DIR -DOUTFILE=FILE linklamp.nsi
; STAGE holds linklamp.exe, linklampctl.exe (when built), README.txt and LICENSE.
;
; Installs without administrator rights into the user's local programs folder, with
; uninstall.exe beside linklamp.exe, a Start-menu shortcut carrying the gateway and MAC given
; (and the same shortcut in the Startup folder when chosen), and an uninstall entry for this
; user. Silent: setup.exe /S [/GATEWAY=host] [/MAC=aa-bb-cc-dd-ee-ff] [/AUTOSTART]; a gateway or
; MAC that is not of the accepted form (or a quote on the command line) ends a silent install
; with exit code 2 and nothing done.

!ifndef VERSION
  !error "VERSION is required: makensis -DVERSION=x.y.z"
!endif
!ifndef STAGE
  !error "STAGE is required: the folder with the files to install"
!endif
!ifndef OUTFILE
  !define OUTFILE "linklamp-${VERSION}-setup.exe"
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
VIAddVersionKey /LANG=1033 "FileDescription" "LinkLamp ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT License"

!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

Var Gateway
Var Mac
Var Autostart
Var Arguments
Var GatewayField
Var MacField
Var AutostartBox
Var QuoteSeen

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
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

; Sets $R0 to 1 when $R1 holds only characters of $R2 (case-insensitive), else to 0.
!macro ONLY_OF_DEFINE PREFIX
Function ${PREFIX}OnlyOf
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R0 1
  StrLen $R5 $R1
  StrLen $R6 $R2
  StrCpy $R3 0
  ${DoWhile} $R3 < $R5
    StrCpy $R4 $R1 1 $R3
    StrCpy $0 0
    ${Do}
      ${If} $0 >= $R6
        StrCpy $R0 0
        ${ExitDo}
      ${EndIf}
      StrCpy $1 $R2 1 $0
      ${If} $1 == $R4
        ${ExitDo}
      ${EndIf}
      IntOp $0 $0 + 1
    ${Loop}
    ${If} $R0 == 0
      ${ExitDo}
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd
!macroend
!insertmacro ONLY_OF_DEFINE ""

; Sets $R0 to 1 when $Gateway and $Mac are of the accepted forms, else to 0 with the reason in
; $R1. The gateway is a host name or dotted address (letters, digits, '.', '-', at most 255);
; the MAC is empty or xx-xx-xx-xx-xx-xx. Nothing else can reach the shortcuts' arguments.
Function CheckSettings
  StrCpy $R1 $Gateway
  StrCpy $R2 "abcdefghijklmnopqrstuvwxyz0123456789.-"
  Call OnlyOf
  StrLen $2 $Gateway
  ${If} $R0 == 0
  ${OrIf} $2 > 255
    StrCpy $R0 0
    StrCpy $R1 "The gateway must be a host name or an address (letters, digits, '.' and '-')."
    Return
  ${EndIf}
  ${If} $Mac != ""
    StrLen $2 $Mac
    StrCpy $R1 $Mac
    StrCpy $R2 "0123456789abcdef-"
    Call OnlyOf
    ${If} $2 != 17
      StrCpy $R0 0
    ${EndIf}
    ${ForEach} $3 2 14 + 3
      StrCpy $4 $Mac 1 $3
      ${If} $4 != "-"
        StrCpy $R0 0
      ${EndIf}
    ${Next}
    ${If} $R0 == 0
      StrCpy $R1 "The MAC address must be of the form xx-xx-xx-xx-xx-xx."
      Return
    ${EndIf}
  ${EndIf}
  StrCpy $R0 1
FunctionEnd

; Asks a running LinkLamp to close as its Exit does (WM_COMMAND with IDCANCEL to the status
; window), for up to about ten seconds, then waits for its process to let go of the files.
!macro CLOSE_RUNNING_DEFINE PREFIX
Function ${PREFIX}CloseRunning
  StrCpy $2 0
  ${Do}
    FindWindow $1 "${WINDOW_CLASS}" ""
    ${If} $1 = 0
      ${ExitDo}
    ${EndIf}
    ${If} $2 >= 50
      ${ExitDo}
    ${EndIf}
    SendMessage $1 ${WM_COMMAND} 2 0 /TIMEOUT=2000
    Sleep 200
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $2 > 0
    Sleep 1000
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_DEFINE ""
!insertmacro CLOSE_RUNNING_DEFINE "un."

Function .onInit
  SetShellVarContext current
  StrCpy $Gateway ""
  StrCpy $Mac ""
  StrCpy $Autostart 0
  ${IfNot} ${Silent}
    ; The choices of an earlier install, as defaults of the page.
    ReadRegStr $Gateway HKCU "${UNINSTALL_KEY}" "Gateway"
    ReadRegStr $Mac HKCU "${UNINSTALL_KEY}" "MAC"
    ReadRegStr $Autostart HKCU "${UNINSTALL_KEY}" "Autostart"
    ${If} $Autostart != 1
      StrCpy $Autostart 0
    ${EndIf}
  ${EndIf}
  ${GetParameters} $0
  ; A quote on the command line can only hide an option from the parsing below (no accepted
  ; gateway or MAC has one): such a command line is refused like a wrong value.
  StrCpy $1 0
  StrLen $2 $0
  StrCpy $QuoteSeen 0
  ${DoWhile} $1 < $2
    StrCpy $3 $0 1 $1
    ${If} $3 == '"'
      StrCpy $QuoteSeen 1
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  ClearErrors
  ${GetOptions} $0 "/GATEWAY=" $1
  ${IfNot} ${Errors}
    StrCpy $Gateway $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/MAC=" $1
  ${IfNot} ${Errors}
    StrCpy $Mac $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $Autostart 1
  ${EndIf}
  ${If} ${Silent}
    Call CheckSettings
    ${If} $R0 == 0
    ${OrIf} $QuoteSeen == 1
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SettingsPage
  !insertmacro MUI_HEADER_TEXT "Gateway" "Where LinkLamp asks for the state of the connection."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 20u "Gateway: the LAN address or name of the gateway that runs linklampd (may be left empty and typed into LinkLamp's window later)."
  Pop $0
  ${NSD_CreateText} 0 22u 60% 12u $Gateway
  Pop $GatewayField
  ${NSD_CreateLabel} 0 44u 100% 10u "MAC address of a machine to wake (optional), as xx-xx-xx-xx-xx-xx:"
  Pop $0
  ${NSD_CreateText} 0 56u 60% 12u $Mac
  Pop $MacField
  ${NSD_CreateCheckbox} 0 80u 100% 12u "Start LinkLamp when I log on"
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
FunctionEnd

Function StartLinkLamp
  Exec '"$INSTDIR\linklamp.exe" $Arguments'
FunctionEnd

Section "LinkLamp"
  SetShellVarContext current
  Call CloseRunning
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
  File "${STAGE}\linklamp.exe"
  !if /FileExists "${STAGE}\linklampctl.exe"
    File "${STAGE}\linklampctl.exe"
  !endif
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; An upgrade replaces the shortcuts of the earlier install with those of this one's choices.
  Delete "$SMPROGRAMS\LinkLamp.lnk"
  Delete "$SMSTARTUP\LinkLamp.lnk"
  CreateShortCut "$SMPROGRAMS\LinkLamp.lnk" "$INSTDIR\linklamp.exe" "$Arguments" \
      "$INSTDIR\linklamp.exe" 0 SW_SHOWNORMAL "" "LinkLamp: the gateway's connection in the notification area"
  ${If} $Autostart == 1
    CreateDirectory "$SMSTARTUP"
    CreateShortCut "$SMSTARTUP\LinkLamp.lnk" "$INSTDIR\linklamp.exe" "$Arguments" \
        "$INSTDIR\linklamp.exe" 0 SW_SHOWNORMAL "" "LinkLamp: the gateway's connection in the notification area"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "LinkLamp"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The LinkLamp developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\linklamp.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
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
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunning
  Delete "$SMPROGRAMS\LinkLamp.lnk"
  Delete "$SMSTARTUP\LinkLamp.lnk"
  Delete "$INSTDIR\linklamp.exe"
  Delete "$INSTDIR\linklampctl.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The user's programs folder, when the install made it and nothing else is in it.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
