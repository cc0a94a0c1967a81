; The per-user installer: %LOCALAPPDATA%\Programs\Vantrel, no administrator rights, Start-menu
; entries, an optional desktop shortcut and an uninstaller that keeps the player's data/ (statistics,
; settings) unless asked. Silent with /S; an uninstall with /S /REMOVEDATA also removes data/.
; Neither runs over a running Vantrel program: each of them (the desktop program, the console mode,
; the updater and the other tools) holds a mark of its own while it runs, a mutex named
; "Local\<program>.<SID>" made by this user; the player is asked to quit them first; silent, the
; installer and the uninstaller end with exit code 3 and change nothing.
; Every program file an install brings is recorded (the registry key FILES_KEY, one value per file,
; over all releases installed here), and the uninstaller removes all of them: also what an older
; release brought and a newer one no longer ships.
; Shipped data files are installed as configuration files (see the data step below): a file still
; as the last install shipped it is replaced, one the player changed stays, whatever its date.
; Made by make-installer: makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=DIR -DFILES=files.nsh
;          -DRECORD=record.nsh -DPROGRAMS=programs.nsh -DOUTFILE=FILE installer.nsi
; STAGE holds the unpacked release, FILES the uninstall lines for its program files, RECORD the
; lines that record them, PROGRAMS a CHECK_MARK line for each of its programs.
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
!define FILES_KEY "Software\Vantrel\InstalledFiles"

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

  !include "${RECORD}"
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
  ; Exactly the files the installers brought (data/ aside); what the player added stays.
  Call un.remove_recorded
  !include "${FILES}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Vantrel"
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

; Each recorded file, then each folder it leaves empty up to $INSTDIR.
Function un.remove_recorded
  StrCpy $R0 0
  next:
    EnumRegValue $R1 HKCU "${FILES_KEY}" $R0
    StrCmp $R1 "" done
    IntOp $R0 $R0 + 1
    Delete "$INSTDIR\$R1"
    StrCpy $R2 "$INSTDIR\$R1"
    up:
      ${un.GetParent} $R2 $R2
      StrLen $R3 $R2
      StrLen $R4 $INSTDIR
      IntCmp $R3 $R4 next next
      RMDir $R2
      Goto up
  done:
FunctionEnd

; Within find_running: sets $0 to 1 when the mark of PROGRAM is there and this user made it (one
; that another owner made is no running copy). $5 holds the user's SID, $7 its text.
!macro CHECK_MARK PROGRAM
  ; SYNCHRONIZE | READ_CONTROL: enough to see the mark and its owner.
  System::Call 'kernel32::OpenMutexW(i 0x00120000, i 0, w "Local\${PROGRAM}.$7") p .r1'
  ${If} $1 != 0
    System::Call 'advapi32::GetSecurityInfo(p r1, i 6, i 1, *p .r2, p 0, p 0, p 0, *p .r3) i .r8'
    ${If} $8 = 0
      System::Call 'advapi32::EqualSid(p r2, p r5) i .r8'
      ${If} $8 <> 0
        StrCpy $0 1
        DetailPrint "正在运行: ${PROGRAM}"
      ${EndIf}
      System::Call 'kernel32::LocalFree(p r3)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
!macroend

; Sets $0 to 1 while any Vantrel program of this user runs, else 0.
!macro FIND_RUNNING un

Function ${un}find_running
  StrCpy $0 0
  ; The user's SID from the process token (TOKEN_QUERY; TokenUser), as the programs name it.
  System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r1) i .r2'
  ${If} $2 = 0
    Return
  ${EndIf}
  System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r3)'
  System::Alloc $3
  Pop $4
  System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r4, i r3, *i .r3) i .r2'
  System::Call 'kernel32::CloseHandle(p r1)'
  ${If} $2 <> 0
    System::Call '*$4(p .r5)'
    System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r2'
    ${If} $2 <> 0
      System::Call '*$6(&w${NSIS_MAX_STRLEN} .r7)'
      System::Call 'kernel32::LocalFree(p r6)'
      !include "${PROGRAMS}"
    ${EndIf}
  ${EndIf}
  System::Free $4
  ; Releases before the marks named their desktop program's guard so.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\vantrel.instance") p .r1'
  ${If} $1 != 0
    StrCpy $0 1
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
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
