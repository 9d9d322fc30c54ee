' A script client of POLEDRV: it reaches the service object only through
' late-bound IDispatch, as Visual Basic and script applications do
' (GetIDsOfNames and Invoke, VARIANT arguments, variables passed by
' reference), and hands an object of a script class to OpenService as the
' dispatch to call back. Its steps are those of "com_test_host dispatch",
' in the same order, so that the display receives the same bytes.
'
'   wine cscript //nologo test.vbs DEVICE
'
' One line a step; the last line is "script finished", and the exit status
' is the number of steps that gave another result than expected. A script
' that stops early (Wine's script host ends a failing script with status 0
' and says nothing) lacks the last line.
Option Explicit

' OPOS property indexes and values the steps use.
Const PIDX_DeviceEnabled = 3
Const PIDX_ResultCode = 6
Const PIDX_PowerState = 14
Const PIDXDisp_CharacterSet = 5001
Const PIDX_DeviceName = 1000003
Const OPOS_PS_UNKNOWN = 2000
Const OPOS_PS_ONLINE = 2001
' How long the status monitor may take to settle the power state, seconds.
Const SettleSeconds = 10

' What the service object calls back. A call from another thread than the
' script's would need marshalling that nothing here provides; the steps
' keep the display's power state unchanged, so that none is made.
Class StatusSink
    Public Events

    Private Sub Class_Initialize()
        Events = 0
    End Sub

    Public Sub SOStatusUpdate(Status)
        Events = Events + 1
    End Sub

    Public Sub SOData(Status)
    End Sub

    Public Sub SODirectIO(EventNumber, pData, pString)
    End Sub

    Public Sub SOError(ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse)
    End Sub

    Public Sub SOOutputComplete(OutputID)
    End Sub
End Class

Dim failures
failures = 0

Sub Check(name, got, expected)
    If got = expected Then
        WScript.Echo name & ": " & got
    Else
        WScript.Echo name & ": " & got & " (expected " & expected & ")"
        failures = failures + 1
    End If
End Sub

Dim device, sink, so
device = WScript.Arguments(0)
Set sink = New StatusSink
Set so = CreateObject("POLEDRV.POSLDisplay")

Check "OpenService", so.OpenService("LineDisplay", device, sink), 0
Check "ClaimDevice", so.ClaimDevice(1000), 0
so.SetPropertyNumber PIDX_DeviceEnabled, 1
Check "DeviceEnabled ResultCode", so.GetPropertyNumber(PIDX_ResultCode), 0
Check "DisplayText Latin", so.DisplayText("Latin text, plain", 0), 0
so.SetPropertyNumber PIDXDisp_CharacterSet, 1252
Check "CharacterSet 1252 ResultCode", so.GetPropertyNumber(PIDX_ResultCode), 0
' "Gr", o umlaut, sharp s, "e: 5 ", euro sign: made with Chr from the
' prefix's ANSI code page 1252, as Wine's script engine has no ChrW. The
' file itself stays ASCII, which every script host reads alike.
Check "DisplayText 1252", so.DisplayText("Gr" & Chr(&HF6) & Chr(&HDF) & "e: 5 " & Chr(&H80), 0), 0
Check "ResultCode", so.GetPropertyNumber(PIDX_ResultCode), 0

' The power state, read as a script can: by asking (WScript.Sleep does
' nothing under Wine, so the wait is a bounded loop of reads).
Dim power, started
started = Timer
power = so.GetPropertyNumber(PIDX_PowerState)
Do While power = OPOS_PS_UNKNOWN And Abs(Timer - started) < SettleSeconds
    power = so.GetPropertyNumber(PIDX_PowerState)
Loop
Check "PowerState", power, OPOS_PS_ONLINE

Check "DeviceName", so.GetPropertyString(PIDX_DeviceName), device

' Variables go by reference, and come back as the service object left them.
Dim data, text
data = 7
text = "passed by reference"
Check "DirectIO", so.DirectIO(0, data, text), 0
Check "DirectIO data", data, 7
Check "DirectIO text", text, "passed by reference"

Check "ReleaseDevice", so.ReleaseDevice(), 0
Check "CloseService", so.CloseService(), 0
Set so = Nothing
Check "events", sink.Events, 0

WScript.Echo "script finished"
WScript.Quit failures
