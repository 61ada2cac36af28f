// The Delphi / Free Pascal face of Tandrel.dll (libTandrel.so on Linux): a
// session object whose Free logs out, UnicodeString in and out, and an
// ETandrelError for every failure, carrying the result code and the
// library's own description of it. Built on the declarations of Tandrel.pas.
//
// Texts: every method takes and returns UnicodeString (Delphi 2009 and
// later: string) and converts to and from UTF-8 itself, through Tandrel's
// TandrelUtf8 and TakeText, so the code page settings of the program play no
// part. Under Free Pascal's {$mode delphi}, where string is AnsiString, keep
// texts that may hold letters beyond ASCII in UnicodeString variables.
//
// Ownership: every text the library returns is copied and released with
// FreeString at once. Free (or Logout) ends the session once; a session
// that could not be opened raises from Login and leaves nothing open.
//
// Threading: one session serves one call at a time; separate sessions may
// be used from separate threads. The class settings are safe from any
// thread.
unit TandrelSession;

interface

uses
  SysUtils, Tandrel;

type
  // A failed call: Code is one of Tandrel's ERROR_ constants (or, for a
  // report's file step, the system's error number); Failure is the
  // library's description for people.
  ETandrelError = class(Exception)
  private
    FCode: Integer;
    FFailure: UnicodeString;
  public
    constructor CreateCode(code: Integer; const failure: UnicodeString);
    property Code: Integer read FCode;
    property Failure: UnicodeString read FFailure;
  end;

  TTandrelPaths = array of UnicodeString;

  TTandrelSession = class
  private
    FHandle: TVexalSession;
    function Live: TVexalSession;
    function Fail(code: Integer): ETandrelError;
    function Text(answer: PTandrelText; code: Integer): UnicodeString;
  public
    // Logs in; withPool keeps a local stock of order numbers (orders.db in
    // the working directory) for NextOrder. Raises ETandrelError when the
    // session could not be opened.
    constructor Login(const user, password: UnicodeString; withPool: Boolean = False);
    // Logs out, unless Logout already did.
    destructor Destroy; override;
    procedure Logout;

    // Process-wide settings, for sessions created afterwards.
    // 'host' or 'host:port'.
    class procedure SetServiceHost(const host: UnicodeString);
    // Milliseconds; 0 means no limit.
    class procedure SetTimeouts(connectMs, stallMs: Integer);
    // 'http://[user:password@]host:port', or '' for none.
    class procedure SetProxy(const url: UnicodeString);
    // Lets https_proxy and no_proxy decide again.
    class procedure ProxyFromEnvironment;

    // Operations: each returns the service's answer, or raises.
    function Dictionary(const catalogName: UnicodeString): UnicodeString;
    function DictionaryConsumables: UnicodeString;
    function FreeOrders(count: Integer): UnicodeString;
    function CreateOrder(const order: UnicodeString): UnicodeString;
    function CreateOrderConsumables(const data: UnicodeString): UnicodeString;
    function EditOrder(const order: UnicodeString): UnicodeString;
    function DeleteOrder(const orderNumber: UnicodeString): UnicodeString;
    function Results(const orderNumber: UnicodeString): UnicodeString;
    function Pending: UnicodeString;
    // The number for a new order (from the local stock in a pool session).
    function NextOrder: UnicodeString;
    // Writes the report as a PDF file in folder and returns its path.
    function Report(const reportId, folder: UnicodeString): UnicodeString;
    // Writes every report of the id as PDF files in folder and returns
    // their paths, in the service's order.
    function AllReports(const reportId, folder: UnicodeString): TTandrelPaths;
    procedure SendClientInfo(const dbVersion, updateTime: UnicodeString);
    // Connects and logs in again after the connection was lost.
    procedure Reconnect;

    // Progress, cancellation and the library's log join here once the
    // library has them: an OnProgress event, a Cancel method, and a class
    // procedure that installs a log handler beside the settings above.
  end;

implementation

// A UnicodeString as the text of an exception. Free Pascal's Exception.Message
// is an AnsiString in every mode: there the UTF-8 bytes go in unconverted.
{$IFDEF FPC}
function MessageText(const s: UnicodeString): AnsiString;
var
  bytes: RawByteString;
begin
  bytes := TandrelUtf8(s);
  SetCodePage(bytes, DefaultSystemCodePage, False);
  Result := bytes;
end;
{$ELSE}
function MessageText(const s: UnicodeString): string;
begin
{$IFDEF UNICODE}
  Result := s;
{$ELSE}
  Result := UTF8Encode(s);
{$ENDIF}
end;
{$ENDIF}

// A number as text, without the RTL's AnsiString IntToStr, which would make
// {$mode delphiunicode} convert through the code page.
function NumberText(n: Integer): UnicodeString;
var
  digits: ShortString;
  i: Integer;
begin
  Str(n, digits);
  Result := '';
  for i := 1 to Length(digits) do
    Result := Result + WideChar(Ord(digits[i]));
end;

constructor ETandrelError.CreateCode(code: Integer; const failure: UnicodeString);
var
  what: UnicodeString;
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
function FolderPrefix(const folder: UnicodeString): UnicodeString;
begin
  Result := folder;
  if (Result <> '') and (Result[Length(Result)] <> '/') and (Result[Length(Result)] <> '\') then
    Result := Result + UnicodeString(PathDelim);
end;

constructor TTandrelSession.Login(const user, password: UnicodeString; withPool: Boolean);
var
  code: Integer;
  failure: UnicodeString;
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
  inherited Destroy;
end;

procedure TTandrelSession.Logout;
begin
  if FHandle <> nil then
    Tandrel.logout(FHandle);
  FHandle := nil;
end;

function TTandrelSession.Live: TVexalSession;
begin
  if FHandle = nil then
    raise ETandrelError.CreateCode(ERROR_INVALID_ARGUMENT, 'the session has been logged out');
  Result := FHandle;
end;

function TTandrelSession.Fail(code: Integer): ETandrelError;
begin
  Result := ETandrelError.CreateCode(code, LastFailure(FHandle));
end;

// The answer of a call that returns a text: released whatever the code.
function TTandrelSession.Text(answer: PTandrelText; code: Integer): UnicodeString;
begin
  if code <> 0 then
  begin
    FreeString(answer);
    raise Fail(code);
  end;
  Result := TakeText(answer);
end;

procedure CheckSetting(code: Integer);
begin
  if code <> 0 then
    raise ETandrelError.CreateCode(code, '');
end;

class procedure TTandrelSession.SetServiceHost(const host: UnicodeString);
begin
  CheckSetting(Tandrel.setServiceHost(PTandrelText(PAnsiChar(TandrelUtf8(host)))));
end;

class procedure TTandrelSession.SetTimeouts(connectMs, stallMs: Integer);
begin
  CheckSetting(Tandrel.setTimeouts(connectMs, stallMs));
end;

class procedure TTandrelSession.SetProxy(const url: UnicodeString);
begin
  // PTandrelText of an empty UTF8String would be nil: '' must stay a text.
  CheckSetting(Tandrel.setProxy(PTandrelText(PAnsiChar(TandrelUtf8(url)))));
end;

class procedure TTandrelSession.ProxyFromEnvironment;
begin
  CheckSetting(Tandrel.setProxy(nil));
end;

function TTandrelSession.Dictionary(const catalogName: UnicodeString): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetDictionary(Live, PTandrelText(PAnsiChar(TandrelUtf8(catalogName))), code);
  Result := Text(answer, code);
end;

function TTandrelSession.DictionaryConsumables: UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetDictionaryConsumables(Live, code);
  Result := Text(answer, code);
end;

function TTandrelSession.FreeOrders(count: Integer): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetFreeOrders(Live, count, code);
  Result := Text(answer, code);
end;

function TTandrelSession.CreateOrder(const order: UnicodeString): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.CreateOrder(Live, PTandrelText(PAnsiChar(TandrelUtf8(order))), code);
  Result := Text(answer, code);
end;

function TTandrelSession.CreateOrderConsumables(const data: UnicodeString): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.CreateOrderConsumables(Live, PTandrelText(PAnsiChar(TandrelUtf8(data))), code);
  Result := Text(answer, code);
end;

function TTandrelSession.EditOrder(const order: UnicodeString): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.EditOrder(Live, PTandrelText(PAnsiChar(TandrelUtf8(order))), code);
  Result := Text(answer, code);
end;

function TTandrelSession.DeleteOrder(const orderNumber: UnicodeString): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.DeleteOrder(Live, PTandrelText(PAnsiChar(TandrelUtf8(orderNumber))), code);
  Result := Text(answer, code);
end;

function TTandrelSession.Results(const orderNumber: UnicodeString): UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetResults(Live, PTandrelText(PAnsiChar(TandrelUtf8(orderNumber))), code);
  Result := Text(answer, code);
end;

function TTandrelSession.Pending: UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetPending(Live, code);
  Result := Text(answer, code);
end;

function TTandrelSession.NextOrder: UnicodeString;
var
  code: Integer;
  answer: PTandrelText;
begin
  answer := Tandrel.GetNextOrder(Live, code);
  Result := Text(answer, code);
end;

function TTandrelSession.Report(const reportId, folder: UnicodeString): UnicodeString;
var
  prefix: UnicodeString;
  code: Integer;
begin
  prefix := FolderPrefix(folder);
  code := Tandrel.GetPrintResult(Live, PTandrelText(PAnsiChar(TandrelUtf8(reportId))),
    PTandrelText(PAnsiChar(TandrelUtf8(prefix))));
  if code <> 0 then
    raise Fail(code);
  Result := prefix + 'report#' + reportId + '.pdf';
end;

function TTandrelSession.AllReports(const reportId, folder: UnicodeString): TTandrelPaths;
var
  prefix, names: UnicodeString;
  code, start, i: Integer;
  answer: PTandrelText;
begin
  prefix := FolderPrefix(folder);
  answer := Tandrel.GetPrintResultAllC(Live, PTandrelText(PAnsiChar(TandrelUtf8(reportId))),
    PTandrelText(PAnsiChar(TandrelUtf8(prefix))), code);
  names := Text(answer, code);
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

procedure TTandrelSession.SendClientInfo(const dbVersion, updateTime: UnicodeString);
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

end.
