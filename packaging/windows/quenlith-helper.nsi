; The Windows installer: a per-user install that needs no administrator rights.
; makensis -DVERSION=1.2.2 -DVERSION4=1.2.2.0 -DSTAGE=folder -DICON=file.ico -DOUTFILE=setup.exe quenlith-helper.nsi
; STAGE holds what is installed: quenlith-helper.exe, README.txt and LICENSE.txt.
;
; The program goes into %LOCALAPPDATA%\Programs\Quenlith Helper\ (or the folder of an earlier
; install), the Start-menu entry starts it in %APPDATA%\Quenlith Helper\, which holds its
; settings file qnlset.dat, and the uninstaller is listed under Apps & features for this user.
; Neither an install over an earlier one nor the uninstaller touches the settings folder.
; /S installs, or uninstalls, without a page.

; A 64-bit installer, as the program is: it runs wherever the program does.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Quenlith Helper"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS "$APPDATA\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the earlier version went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The Quenlith Helper developers. MIT License."
VIAddVersionKey /LANG=1033 "CompanyName" "The Quenlith Helper developers"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT}"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    ; Over an earlier version: its files are replaced, anything else in the folder stays.
    File "${STAGE}\quenlith-helper.exe"
    File "${STAGE}\README.txt"
    File "${STAGE}\LICENSE.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The shortcut's working folder is $OUTDIR: the settings folder, made here if missing.
    CreateDirectory "${SETTINGS}"
    SetOutPath "${SETTINGS}"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\quenlith-helper.exe" "" "$INSTDIR\quenlith-helper.exe" 0 \
        SW_SHOWNORMAL "" "Moves finished mp3 downloads out of the shared folder"
    SetOutPath "$INSTDIR"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quenlith-helper.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Quenlith Helper developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize 0 $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The finish page's "Start": in the settings folder, as the Start-menu entry starts it.
Function StartProgram
    SetOutPath "${SETTINGS}"
    Exec '"$INSTDIR\quenlith-helper.exe"'
    SetOutPath "$INSTDIR"
FunctionEnd

; The program, the Start-menu entry and the uninstall entry go; the settings folder and
; anything else put into the program's folder stay.
Section "Uninstall"
    SetShellVarContext current
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\quenlith-helper.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
