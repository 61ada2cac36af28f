// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The Delphi / Free Pascal face of Tandrel.dll (libTandrel.so on Linux): a
// session object whose Free logs out, string in and out, and an
// ETandrelError for every failure, carrying the result code and the
// library's own description of it. Built on the declarations of Tandrel.pas.
//
// Texts: every method takes and returns the program's string and converts
// to and from UTF-8 itself, through Tandrel's TandrelUtf8 and TakeText: on
// Delphi 2009 and later (and Free Pascal's {$mode delphiunicode}) string is
// UTF-16; on Delphi 7 to 2007 (and {$mode delphi}) it is AnsiString in the
// program's code page, paths included, and the library still sees UTF-8.
// Tandrel.pas tells more.
//
// Ownership: every text the library returns is copied and released with
// FreeString at once. Free (or Logout) ends the session once; a session
// that could not be opened raises from Login and leaves nothing open.
//
// Threading: one session serves one call at a time; separate sessions may
// be used from separate threads. The class settings, the log handler and
// Cancel are safe from any thread (under Free Pascal on Unix, the program
// then needs cthreads first in its uses, as any program with threads does).
unit TandrelSession;

{$IFDEF FPC}
  // objfpc would make string a ShortString.
  {$H+}
{$ENDIF}

interface

uses
  SysUtils, SyncObjs, Tandrel;

type
  // A failed call: Code is one of Tandrel's ERROR_ constants (or, for a
  // report's file step, the system's error number); Failure is the
  // library's description for people.
  ETandrelError = class(Exception)
  private
    FCode: Integer;
    FFailure: string;
  public
    constructor CreateCode(code: Integer; const failure: string);
    property Code: Integer read FCode;
    property Failure: string read FFailure;
  end;

  TTandrelPaths = array of string;

  TTandrelSession = class;

  // How far an answer has come, on the calling thread: the bytes of its
  // body so far, and the length the service announced or -1. Setting Stop
  // stops the call with ERROR_ABORTED; an exception it raises stops the
  // call too and is raised by the call instead. It must not call Sender.
  TTandrelProgressEvent = procedure(Sender: TTandrelSession; received, expected: Int64;
    var Stop: Boolean) of object;

  // One line of the library: level 1 standard error, 2 standard output,
  // 3 debug. Called on the thread that writes it (a pool session's refill
  // thread included); an exception it raises is dropped with its line.
  TTandrelLogEvent = procedure(level: Integer; const line: string) of object;

  TTandrelSession = class
  private
    FHandle: TVexalSession;
    FOnProgress: TTandrelProgressEvent;
    // What the progress handler raised, raised again by the call it stopped.
    FProgressError: TObject;
    procedure SetOnProgress(value: TTandrelProgressEvent);
    function Live: TVexalSession;
    function Fail(code: Integer): TObject;
    function Utf8(answer: PTandrelText; code: Integer): UTF8String;
  public
    // Logs in; withPool keeps a local stock of order numbers (orders.db in
    // the working directory) for NextOrder. Raises ETandrelError when the
    // session could not be opened.
    constructor Login(const user, password: string; withPool: Boolean = False);
    // Logs out, unless Logout already did.
    destructor Destroy; override;
    procedure Logout;

    // Process-wide settings, for sessions created afterwards.
    // 'host' or 'host:port'.
    class procedure SetServiceHost(const host: string);
    // Milliseconds; 0 means no limit.
    class procedure SetTimeouts(connectMs, stallMs: Integer);
    // 'http://[user:password@]host:port', or '' for none.
    class procedure SetProxy(const url: string);
    // Lets https_proxy and no_proxy decide again.
    class procedure ProxyFromEnvironment;

    // Operations: each returns the service's answer, or raises.
    function Dictionary(const catalogName: string): string;
    function DictionaryConsumables: string;
    function FreeOrders(count: Integer): string;
    function CreateOrder(const order: string): string;
    function CreateOrderConsumables(const data: string): string;
    function EditOrder(const order: string): string;
    function DeleteOrder(const orderNumber: string): string;
    function Results(const orderNumber: string): string;
    function Pending: string;
    // The number for a new order (from the local stock in a pool session).
    function NextOrder: string;
    // The same answers as the UTF-8 bytes the service sent, without
    // conversion: one copy, for a large answer (the 'bio' catalogue runs
    // to tens of megabytes) given to a parser that reads UTF-8 itself.
    function DictionaryUtf8(const catalogName: string): UTF8String;
    function DictionaryConsumablesUtf8: UTF8String;
    function FreeOrdersUtf8(count: Integer): UTF8String;
    function CreateOrderUtf8(const order: string): UTF8String;
    function CreateOrderConsumablesUtf8(const data: string): UTF8String;
    function EditOrderUtf8(const order: string): UTF8String;
    function DeleteOrderUtf8(const orderNumber: string): UTF8String;
    function ResultsUtf8(const orderNumber: string): UTF8String;
    function PendingUtf8: UTF8String;
    function NextOrderUtf8: UTF8String;
    // Writes the report as a PDF file in folder and returns its path.
    function Report(const reportId, folder: string): string;
    // Writes every report of the id as PDF files in folder and returns
    // their paths, in the service's order.
    function AllReports(const reportId, folder: string): TTandrelPaths;
    procedure SendClientInfo(const dbVersion, updateTime: string);
    // Connects and logs in again after the connection was lost.
    procedure Reconnect;


    // Called while the answers of later calls arrive (about ten times a
    // second, and once when one is complete); nil removes it.
    property OnProgress: TTandrelProgressEvent read FOnProgress write SetOnProgress;
    // Stops the call in progress from another thread (a "Cancel" button):
    // the call raises ETandrelError with ERROR_ABORTED within about a tenth
    // of a second, and the session needs Reconnect before its next call.
    // Does nothing when no call runs; not while another thread frees the
    // session.
    procedure Cancel;

    // Every line the library writes goes to handler instead of the console,
    // process-wide, with one debug line per exchange besides (never a
    // password or session id); nil restores the console. The handler must
    // not call SetLogHandler.
    class procedure SetLogHandler(handler: TTandrelLogEvent);
    // '1.1.0 (OpenSSL ..., SQLite ..., ...)', for support staff.
    class function LibraryVersion: string;
  end;

implementation

// A text as the message of an exception. Free Pascal's Exception.Message is
// an AnsiString in every mode: in {$mode delphiunicode} the UTF-8 bytes go
// in unconverted. Everywhere else Message is the program's own string.
{$IFDEF UNICODE}
{$IFDEF FPC}
function MessageText(const s: string): AnsiString;
var
  bytes: RawByteString;
begin
  bytes := TandrelUtf8(s);
  SetCodePage(bytes, DefaultSystemCodePage, False);
  Result := bytes;
end;
{$ELSE}
function MessageText(const s: string): string;
begin
  Result := s;
end;
{$ENDIF}
{$ELSE}
function MessageText(const s: string): string;
begin
  Result := s;
end;
{$ENDIF}

// A number as text, without the RTL's AnsiString IntToStr, which would make
// {$mode delphiunicode} convert through the code page.
function NumberText(n: Integer): string;
var
  digits: ShortString;
  i: Integer;
begin
  Str(n, digits);
  Result := '';
  for i := 1 to Length(digits) do
    Result := Result + Char(Ord(digits[i]));
end;

constructor ETandrelError.CreateCode(code: Integer; const failure: string);
var
  what: string;
begin
  what := 'libTandrel failed with result code ' + NumberText(code);
  if failure <> '' then
    what := what + ': ' + failure;
  inherited Create(MessageText(what));
  FCode := code;
  FFailure := failure;
end;

// The library puts the folder before the file name as it is, so it must end
// with a separator; '' is the working directory.
function FolderPrefix(const folder: string): string;
begin
  Result := folder;
  if (Result <> '') and (Result[Length(Result)] <> '/') and (Result[Length(Result)] <> '\') then
    Result := Result + PathDelim;
end;

constructor TTandrelSession.Login(const user, password: string; withPool: Boolean);
var
  code: Integer;
  failure: string;
begin
  inherited Create;
  FHandle := Tandrel.getTransport(PTandrelText(PAnsiChar(TandrelUtf8(user))), PTandrelText(PAnsiChar(TandrelUtf8(password))),
    withPool, code);
  if FHandle = nil then
    raise ETandrelError.CreateCode(code, '');
  if code <> 0 then
  begin
    failure := LastFailure(FHandle);
    Logout;
    raise ETandrelError.CreateCode(code, failure);
  end;
end;

destructor TTandrelSession.Destroy;
begin
  Logout;
  FProgressError.Free;
  inherited Destroy;
end;

procedure TTandrelSession.Logout;
begin
  if FHandle <> nil then
    Tandrel.logout(FHandle);
  FHandle := nil;
end;

procedure CheckSetting(code: Integer);
begin
  if code <> 0 then
    raise ETandrelError.CreateCode(code, '');
end;

function TTandrelSession.Live: TVexalSession;
begin
  if FHandle = nil then
    raise ETandrelError.CreateCode(ERROR_INVALID_ARGUMENT, 'the session has been logged out');
  Result := FHandle;
end;

function TTandrelSession.Fail(code: Integer): TObject;
begin
  if FProgressError <> nil then
  begin
    Result := FProgressError;
    FProgressError := nil;
    if code = ERROR_ABORTED then
      Exit;
    Result.Free;
  end;
  Result := ETandrelError.CreateCode(code, LastFailure(FHandle));
end;

function ProgressThunk(context: Pointer; received, expected: Int64): Integer; cdecl;
var
  session: TTandrelSession;
  stop: Boolean;
begin
  session := TTandrelSession(context);
  stop := False;
  try
    if Assigned(session.FOnProgress) then
      session.FOnProgress(session, received, expected, stop);
  except
    // An exception must not unwind through the library's frames: the call
    // stops and raises it once it is back here.
    session.FProgressError := TObject(AcquireExceptionObject);
    stop := True;
  end;
  if stop then
    Result := 1
  else
    Result := 0;
end;

procedure TTandrelSession.SetOnProgress(value: TTandrelProgressEvent);
var
  code: Integer;
begin
  if Assigned(value) then
    code := Tandrel.setProgressHandler(Live, @ProgressThunk, Pointer(Self))
  else
    code := Tandrel.setProgressHandler(Live, nil, nil);
  if code <> 0 then
    raise ETandrelError.CreateCode(code, '');
  FOnProgress := value;
end;

procedure TTandrelSession.Cancel;
var
  handle: TVexalSession;
begin
  handle := FHandle;
  if handle <> nil then
    Tandrel.cancelCall(handle);
end;

// The log handler lives in a record of its own, passed to the library as
// the context: a method pointer cannot be replaced in one step while
// another thread may be calling it, a pointer to a new record can, and the
// old record is freed only once the library no longer calls with it.
type
  PLogTarget = ^TLogTarget;
  TLogTarget = record
    Handler: TTandrelLogEvent;
  end;

var
  LogTarget: PLogTarget = nil;
  LogGuard: TCriticalSection = nil;

procedure LogThunk(context: Pointer; level: Integer; line: PTandrelText); cdecl;
begin
  try
    // The line stays the library's: copied, not released.
    PLogTarget(context)^.Handler(level, TandrelText(line));
  except
    // Nowhere to go: an exception must not unwind through the library.
  end;
end;

class procedure TTandrelSession.SetLogHandler(handler: TTandrelLogEvent);
var
  target, old: PLogTarget;
begin
  LogGuard.Enter;
  try
    target := nil;
    if Assigned(handler) then
    begin
      New(target);
      target^.Handler := handler;
      CheckSetting(Tandrel.setLogHandler(@LogThunk, target));
    end
    else
      CheckSetting(Tandrel.setLogHandler(nil, nil));
    old := LogTarget;
    LogTarget := target;
    if old <> nil then
      Dispose(old);
  finally
    LogGuard.Leave;
  end;
end;

class function TTandrelSession.LibraryVersion: string;
var
  version: PTandrelText;
begin
  version := Tandrel.GetLibraryVersion;
  if version = nil then
    raise EOutOfMemory.Create('libTandrel ran out of memory for its version text');
  Result := TakeText(version);
end;

// The answer of a call that returns a text: released whatever the code.
function TTandrelSession.Utf8(answer: PTandrelText; code: Integer): UTF8String;
begin
  if code <> 0 then
  begin
    FreeString(answer);
    raise Fail(code);
  end;
  Result := TakeUtf8(answer);
end;

class procedure TTandrelSession.SetServiceHost(const host: string);
begin
  CheckSetting(Tandrel.setServiceHost(PTandrelText(PAnsiChar(TandrelUtf8(host)))));
end;

class procedure TTandrelSession.SetTimeouts(connectMs, stallMs: Integer);
begin
  CheckSetting(Tandrel.setTimeouts(connectMs, stallMs));
end;

class procedure TTandrelSession.SetProxy(const url: string);
begin
  // PTandrelText of an empty UTF8String would be nil: '' must stay a text.
  CheckSetting(Tandrel.setProxy(PTandrelText(PAnsiChar(TandrelUtf8(url)))));
end;

class procedure TTandrelSession.ProxyFromEnvironment;
begin
  CheckSetting(Tandrel.setProxy(nil));
end;

function TTandrelSession.Dictionary(const catalogName: string): string;
begin
  Result := TandrelString(DictionaryUtf8(catalogName));
end;

function TTandrelSession.DictionaryUtf8(const catalogName: string): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetDictionary(Live, PTandrelText(PAnsiChar(TandrelUtf8(catalogName))), code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.DictionaryConsumables: string;
begin
  Result := TandrelString(DictionaryConsumablesUtf8);
end;

function TTandrelSession.DictionaryConsumablesUtf8: UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetDictionaryConsumables(Live, code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.FreeOrders(count: Integer): string;
begin
  Result := TandrelString(FreeOrdersUtf8(count));
end;

function TTandrelSession.FreeOrdersUtf8(count: Integer): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetFreeOrders(Live, count, code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.CreateOrder(const order: string): string;
begin
  Result := TandrelString(CreateOrderUtf8(order));
end;

function TTandrelSession.CreateOrderUtf8(const order: string): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.CreateOrder(Live, PTandrelText(PAnsiChar(TandrelUtf8(order))), code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.CreateOrderConsumables(const data: string): string;
begin
  Result := TandrelString(CreateOrderConsumablesUtf8(data));
end;

function TTandrelSession.CreateOrderConsumablesUtf8(const data: string): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.CreateOrderConsumables(Live, PTandrelText(PAnsiChar(TandrelUtf8(data))), code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.EditOrder(const order: string): string;
begin
  Result := TandrelString(EditOrderUtf8(order));
end;

function TTandrelSession.EditOrderUtf8(const order: string): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.EditOrder(Live, PTandrelText(PAnsiChar(TandrelUtf8(order))), code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.DeleteOrder(const orderNumber: string): string;
begin
  Result := TandrelString(DeleteOrderUtf8(orderNumber));
end;

function TTandrelSession.DeleteOrderUtf8(const orderNumber: string): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.DeleteOrder(Live, PTandrelText(PAnsiChar(TandrelUtf8(orderNumber))), code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.Results(const orderNumber: string): string;
begin
  Result := TandrelString(ResultsUtf8(orderNumber));
end;

function TTandrelSession.ResultsUtf8(const orderNumber: string): UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetResults(Live, PTandrelText(PAnsiChar(TandrelUtf8(orderNumber))), code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.Pending: string;
begin
  Result := TandrelString(PendingUtf8);
end;

function TTandrelSession.PendingUtf8: UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetPending(Live, code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.NextOrder: string;
begin
  Result := TandrelString(NextOrderUtf8);
end;

function TTandrelSession.NextOrderUtf8: UTF8String;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetNextOrder(Live, code);
  Result := Utf8(answer, code);
end;

function TTandrelSession.Report(const reportId, folder: string): string;
var
  prefix: string;
  code: Integer;
begin
  prefix := FolderPrefix(folder);
  code := Tandrel.GetPrintResult(Live, PTandrelText(PAnsiChar(TandrelUtf8(reportId))),
    PTandrelText(PAnsiChar(TandrelUtf8(prefix))));
  if code <> 0 then
    raise Fail(code);
  Result := prefix + 'report#' + reportId + '.pdf';
end;

function TTandrelSession.AllReports(const reportId, folder: string): TTandrelPaths;
var
  prefix, names: string;
  code, start, i: Integer;
  answer: PTandrelText;
begin
  prefix := FolderPrefix(folder);
  answer := Tandrel.GetPrintResultAllC(Live, PTandrelText(PAnsiChar(TandrelUtf8(reportId))),
    PTandrelText(PAnsiChar(TandrelUtf8(prefix))), code);
  names := TandrelString(Utf8(answer, code));
  // One name per line, each ending in a line feed.
  Result := nil;
  start := 1;
  for i := 1 to Length(names) do
    if names[i] = #10 then
    begin
      SetLength(Result, Length(Result) + 1);
      Result[High(Result)] := prefix + Copy(names, start, i - start);
      start := i + 1;
    end;
end;

procedure TTandrelSession.SendClientInfo(const dbVersion, updateTime: string);
var
  code: Integer;
begin
  code := Tandrel.SendClientInfoC(Live, PTandrelText(PAnsiChar(TandrelUtf8(dbVersion))),
    PTandrelText(PAnsiChar(TandrelUtf8(updateTime))));
  if code <> 0 then
    raise Fail(code);
end;

procedure TTandrelSession.Reconnect;
var
  code: Integer;
begin
  Tandrel.reconnect(Live, code);
  if code <> 0 then
    raise Fail(code);
end;

initialization
  LogGuard := TCriticalSection.Create;
finalization
  // The console takes the lines back before the handler's record goes.
  if LogTarget <> nil then
  begin
    Tandrel.setLogHandler(nil, nil);
    Dispose(LogTarget);
  end;
  LogGuard.Free;
end.
