; The per-user installer: %LOCALAPPDATA%\Programs\Vantrel, no administrator rights, Start-menu
; entries, an optional desktop shortcut and an uninstaller that keeps the player's data/ (statistics,
; settings) unless asked. Silent with /S; an uninstall with /S /REMOVEDATA also removes data/.
; Neither runs over a running copy of the program: the player is asked to quit it first; silent,
; they end with exit code 3 and change nothing.
; Shipped data files are installed as configuration files (see the data step below): a file still
; as the last install shipped it is replaced, one the player changed stays, whatever its date.
; makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=DIR -DFILES=files.nsh -DOUTFILE=FILE installer.nsi
; STAGE holds the unpacked release, FILES the uninstall lines for its program files.
; A 64-bit installer for a 64-bit program (and so that a Wine without 32-bit support runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TextFunc.nsh"

!define PRODUCT "Vantrel"
; The exit code of a silent run that found the program running.
!define EXIT_RUNNING 3
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vantrel"
InstallDirRegKey HKCU "Software\Vantrel" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Vantrel"

!define MUI_ICON "${STAGE}/assets/icon.ico"
!define MUI_UNICON "${STAGE}/assets/icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 Vantrel"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "Vantrel（必需）" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r /x data "${STAGE}/*.*"
  ; data/: the release's files go to a temporary folder, and vantrel-data (the code that also fills
  ; the user's folder for a read-only program folder) puts each in place through a temporary file
  ; and a rename: replaced while still what the last install shipped (data\shipped.sha256 records
  ; it), else kept with the release's version beside it as <name>.new; files the release no longer
  ; ships and the player's own (settings, statistics) are not touched. Its lines go to the details
  ; and stay in logs\install.log.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\data"
  File /r "${STAGE}/data/*.*"
  SetOutPath "$INSTDIR"
  Delete "$INSTDIR\logs\install.log"
  nsExec::Exec '"$INSTDIR\vantrel-data.exe" install-shipped --report "$INSTDIR\logs\install.log" "$PLUGINSDIR\data" "$INSTDIR\data"'
  Pop $0
  ClearErrors
  FileOpen $1 "$INSTDIR\logs\install.log" r
  ${IfNot} ${Errors}
    FileSeek $1 2  ; the byte order mark
    ${Do}
      ClearErrors
      FileReadUTF16LE $1 $2
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      ${TrimNewLines} "$2" $2
      DetailPrint "$2"
    ${Loop}
    FileClose $1
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "⚠ 数据文件没有全部装好（vantrel-data: $0），再运行一次安装程序可以补上"
    SetErrorLevel 1
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Vantrel"
  CreateShortcut "$SMPROGRAMS\Vantrel\Vantrel.lnk" "$INSTDIR\vantrel.exe" "" "$INSTDIR\vantrel.exe" 0
  CreateShortcut "$SMPROGRAMS\Vantrel\Vantrel 控制台模式.lnk" "$INSTDIR\vantrel-console.exe" "" "$INSTDIR\vantrel.exe" 0
  CreateShortcut "$SMPROGRAMS\Vantrel\卸载 Vantrel.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "Software\Vantrel" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "桌面快捷方式" SecDesktop
  CreateShortcut "$DESKTOP\Vantrel.lnk" "$INSTDIR\vantrel.exe" "" "$INSTDIR\vantrel.exe" 0
SectionEnd

Section "un.Vantrel 程序" SecUnProgram
  SectionIn RO
  Delete "$DESKTOP\Vantrel.lnk"
  RMDir /r "$SMPROGRAMS\Vantrel"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Vantrel"
  ; Exactly the files the installer brought (data/ aside); what the player added stays.
  !include "${FILES}"
  ; What the program made for itself: its logs, the augment builder's download cache and the
  ; browser drivers it downloaded (kept per browser and major version; older releases kept them in
  ; chromedriver). The player's statistics and settings (data/) stay.
  RMDir /r "$INSTDIR\logs"
  RMDir /r "$INSTDIR\_augdata"
  RMDir /r "$LOCALAPPDATA\vantrel\drivers"
  RMDir /r "$LOCALAPPDATA\vantrel\chromedriver"
  RMDir "$LOCALAPPDATA\vantrel"
  ; Last, so that its going means the rest has gone.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.同时删除我的统计数据和设置（data 文件夹）" SecUnData
  RMDir /r "$INSTDIR\data"
  RMDir "$INSTDIR"
SectionEnd

; Sets $0 to 1 while the desktop program (its one-copy guard, or its window, hidden in the tray
; too) or the console mode runs, else 0.
!macro FIND_RUNNING un
Function ${un}find_running
  StrCpy $0 0
  ; SYNCHRONIZE access is enough to see the guard: it exists exactly while a copy runs.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\vantrel.instance") p .r1'
  StrCmp $1 0 +3
    StrCpy $0 1
    System::Call 'kernel32::CloseHandle(p r1)'
  FindWindow $1 "" "Vantrel · 海克斯 / 匹配 / 符文"
  IntCmp $1 0 +2
    StrCpy $0 1
  FindWindow $1 "ConsoleWindowClass" "Vantrel"
  IntCmp $1 0 +2
    StrCpy $0 1
FunctionEnd

; Waits for the player to quit a running copy; silent, ends the run with EXIT_RUNNING.
Function ${un}refuse_while_running
  retry:
  Call ${un}find_running
  IntCmp $0 0 done
  IfSilent 0 ask
    SetErrorLevel ${EXIT_RUNNING}
    Quit
  ask:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Vantrel 正在运行。$\r$\n$\r$\n请先退出它（主窗口右上角关闭，或托盘图标 → 退出程序），然后点「重试」。" IDRETRY retry
  SetErrorLevel ${EXIT_RUNNING}
  Quit
  done:
FunctionEnd
!macroend
!insertmacro FIND_RUNNING ""
!insertmacro FIND_RUNNING "un."

Function .onInit
  Call refuse_while_running
FunctionEnd

Function un.onInit
  Call un.refuse_while_running
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
