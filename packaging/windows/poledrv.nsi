; The Windows installer of POLEDRV, made by ./run windows with Debian's
; makensis:
;   makensis -DVERSION=X.Y.Z -DBUILD32=DIR -DBUILD64=DIR -DTOP=DIR -DOUTFILE=FILE poledrv.nsi
; BUILD32 and BUILD64 are the bin folders of the 32-bit and the 64-bit
; build, TOP the source tree (for the documentation).
;
; The 32-bit DLLs, the two programs and the documentation go into the
; 32-bit program folder; on 64-bit Windows the 64-bit DLLs go into the
; 64-bit one. Each POLEDRV.dll is registered by the regsvr32 of its own
; bitness, into its own registry view. /S installs and uninstalls without a
; word; the uninstaller leaves the device entries unless /PURGE is given or,
; asked, the user says so.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "POLEDRV"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\POLEDRV"
!define DEVICE_KEY "SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay"
; The device entries POLEDRV serves: their default value is its ProgID, or
; they name its DLL as the service.
!define PROGID "POLEDRV.POSLDisplay.1"
!define SERVICE "POLEDRV.dll"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} line display service object setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 VORNE"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Register DLL [/u]: the regsvr32 of the running file-system view ($SYSDIR
; is SysWOW64 for this 32-bit program unless redirection is off); a
; failure stops with the reason.
!macro Regsvr32 Dll Switch
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${Switch} "${Dll}"' $0
!macroend

Section "POLEDRV"
  SetOutPath "$INSTDIR"
  File "${BUILD32}/POLEDRV.dll"
  File "${BUILD32}/LineDisplayControl.dll"
  File "${BUILD32}/polecfg.exe"
  File "${BUILD32}/poledisplay.exe"
  SetOutPath "$INSTDIR\docs"
  File "${TOP}/README.md"
  File "${TOP}/docs/windows.md"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} line display service object"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "VORNE"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  DetailPrint "Registering the 32-bit POLEDRV.dll"
  !insertmacro Regsvr32 "$INSTDIR\POLEDRV.dll" ""
  ${If} $0 != 0
    Abort "The 32-bit POLEDRV.dll could not be registered (regsvr32 ended with $0)."
  ${EndIf}

  ${If} ${RunningX64}
    SetOutPath "$PROGRAMFILES64\${PRODUCT}"
    File "${BUILD64}/POLEDRV.dll"
    File "${BUILD64}/LineDisplayControl.dll"
    DetailPrint "Registering the 64-bit POLEDRV.dll"
    ${DisableX64FSRedirection}
    !insertmacro Regsvr32 "$PROGRAMFILES64\${PRODUCT}\POLEDRV.dll" ""
    ${EnableX64FSRedirection}
    ${If} $0 != 0
      Abort "The 64-bit POLEDRV.dll could not be registered (regsvr32 ended with $0)."
    ${EndIf}
  ${EndIf}
SectionEnd

; Deletes the device entries POLEDRV serves in the registry view set, and
; the keys above them that nothing else uses; other services' entries stay.
Function un.PurgeDeviceEntries
  StrCpy $1 0
  ${Do}
    EnumRegKey $2 HKLM "${DEVICE_KEY}" $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $3 HKLM "${DEVICE_KEY}\$2" ""
    ReadRegStr $4 HKLM "${DEVICE_KEY}\$2" "Service"
    ${If} $3 == "${PROGID}"
    ${OrIf} $4 == "${SERVICE}"
      DetailPrint "Deleting the device entry $2"
      DeleteRegKey HKLM "${DEVICE_KEY}\$2"
    ${Else}
      IntOp $1 $1 + 1
    ${EndIf}
  ${Loop}
  DeleteRegKey /ifempty HKLM "${DEVICE_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OLEforRetail\ServiceOPOS"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OLEforRetail"
FunctionEnd

Section "Uninstall"
  ; Whether the device entries go too: /PURGE, or the user's answer.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${If} ${Errors}
    StrCpy $R2 0
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
      "Delete the device entries of the displays POLEDRV serves too? (Setting them up again takes polecfg setup.)" \
      /SD IDNO IDNO keep
    StrCpy $R2 1
    keep:
  ${Else}
    StrCpy $R2 1
  ${EndIf}

  ${If} ${RunningX64}
    DetailPrint "Unregistering the 64-bit POLEDRV.dll"
    ${DisableX64FSRedirection}
    !insertmacro Regsvr32 "$PROGRAMFILES64\${PRODUCT}\POLEDRV.dll" "/u"
    ${EnableX64FSRedirection}
    Delete "$PROGRAMFILES64\${PRODUCT}\POLEDRV.dll"
    Delete "$PROGRAMFILES64\${PRODUCT}\LineDisplayControl.dll"
    RMDir "$PROGRAMFILES64\${PRODUCT}"
  ${EndIf}
  DetailPrint "Unregistering the 32-bit POLEDRV.dll"
  !insertmacro Regsvr32 "$INSTDIR\POLEDRV.dll" "/u"
  Delete "$INSTDIR\POLEDRV.dll"
  Delete "$INSTDIR\LineDisplayControl.dll"
  Delete "$INSTDIR\polecfg.exe"
  Delete "$INSTDIR\poledisplay.exe"
  Delete "$INSTDIR\docs\README.md"
  Delete "$INSTDIR\docs\windows.md"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ${If} $R2 == 1
    ${If} ${RunningX64}
      SetRegView 64
      Call un.PurgeDeviceEntries
    ${EndIf}
    SetRegView 32
    Call un.PurgeDeviceEntries
  ${Else}
    DetailPrint "The device entries stay (uninstall with /PURGE to delete them)"
  ${EndIf}
  SetRegView 32
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
