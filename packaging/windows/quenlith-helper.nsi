; The Windows installer: a per-user install that needs no administrator rights.
; makensis -DVERSION=1.2.2 -DVERSION4=1.2.2.0 -DSTAGE=folder -DICON=file.ico -DOUTFILE=setup.exe quenlith-helper.nsi
; STAGE holds what is installed: quenlith-helper.exe, README.txt and LICENSE.txt.
;
; The program goes into %LOCALAPPDATA%\Programs\Quenlith Helper\ (or the folder of an earlier
; install), the Start-menu entry starts it in %APPDATA%\Quenlith Helper\, which holds its
; settings file qnlset.dat, and the uninstaller is listed under Apps & features for this user.
; Neither an install over an earlier one nor the uninstaller touches the settings folder.
; Before either changes a file, a running program of this install is asked to end (see
; EndRunningProgram); one that stays ends the installer, or the uninstaller, with status 2.
; /S installs, or uninstalls, without a page. (Uninstall.exe starts a copy of itself and ends
; at once, with status 0; Uninstall.exe /S _?=<its folder> uninstalls in place and ends with the
; uninstall's status.)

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
!include "LogicLib.nsh"
!include "WinMessages.nsh"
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

LangString StillRunningSetup ${LANG_ENGLISH} "${PRODUCT} is still running from $INSTDIR and did not end when asked.$\r$\n$\r$\nEnd it with the X on its panel, then press Retry to go on with the setup. Cancel stops the setup; nothing has been changed."
LangString StillRunningUninstall ${LANG_ENGLISH} "${PRODUCT} is still running from $INSTDIR and did not end when asked.$\r$\n$\r$\nEnd it with the X on its panel, then press Retry to go on with the uninstall. Cancel stops the uninstall; nothing has been removed."

; EndRunningProgram and un.EndRunningProgram: every program started from
; $INSTDIR\quenlith-helper.exe, in whatever folder it runs, is found by its main window (of the
; class QuenlithHelperMain), asked to end as by its "X" (WM_CLOSE) and waited for: it finishes
; the file it moves first. Then nothing may hold the program's file open: while something
; does, the user is asked to end it (Retry) or to stop (Cancel, also the answer under /S), which
; ends with status 2 before anything has been changed.
!define END_WAIT_MS 20000
!macro END_RUNNING_PROGRAM un what
Function ${un}EndRunningProgram
    ${Do}
        StrCpy $R0 0
        ${Do}
            FindWindow $R0 "QuenlithHelperMain" "" "" $R0
            ${If} $R0 P= 0
                ${ExitDo}
            ${EndIf}
            System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
            ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
            System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i R1) p .R2'
            ${If} $R2 P<> 0
                StrCpy $R3 ""
                System::Call 'kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN})'
                ${If} $R3 == "$INSTDIR\quenlith-helper.exe"
                    DetailPrint "Asking ${PRODUCT} to end (process $R1)..."
                    System::Call 'user32::PostMessageW(p R0, i ${WM_CLOSE}, p 0, p 0)'
                    System::Call 'kernel32::WaitForSingleObject(p R2, i ${END_WAIT_MS})'
                ${EndIf}
                System::Call 'kernel32::CloseHandle(p R2)'
            ${EndIf}
            ; A window gone leaves no place to go on from: the search starts again.
            ${IfNot} ${Cmd} `IsWindow $R0`
                StrCpy $R0 0
            ${EndIf}
        ${Loop}
        ${IfNot} ${FileExists} "$INSTDIR\quenlith-helper.exe"
            ${ExitDo}
        ${EndIf}
        ClearErrors
        FileOpen $R0 "$INSTDIR\quenlith-helper.exe" a
        ${IfNot} ${Errors}
            FileClose $R0
            ${ExitDo}
        ${EndIf}
        ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning${what})" /SD IDCANCEL IDRETRY`
            SetErrorLevel 2
            Abort "${PRODUCT} is still running: nothing has been changed."
        ${EndIf}
    ${Loop}
FunctionEnd
!macroend
!insertmacro END_RUNNING_PROGRAM "" "Setup"
!insertmacro END_RUNNING_PROGRAM "un." "Uninstall"

Section "${PRODUCT}"
    SetShellVarContext current
    Call EndRunningProgram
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
    Call un.EndRunningProgram
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\quenlith-helper.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
