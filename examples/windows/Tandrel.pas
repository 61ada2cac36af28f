// Tandrel.dll for Delphi programs (32-bit and 64-bit): one declaration for each
// export of tandrel.h that takes and gives plain C values, in the header's
// order, and two helpers for the texts the library returns. Add the unit to
// the project and put Tandrel.dll beside the program's .exe. tandrel.h tells
// what each function sends, returns and writes, and result-codes.md
// (docs/ in the sources) what each result code means.
//
// The two exports that speak C++ types, GetPrintResultAll (std::vector) and
// SendClientInfo (std::string), cannot be called from Delphi; their twins
// GetPrintResultAllC and SendClientInfoC do the same with C values.
//
// Texts go in and come out as UTF-8: pass PAnsiChar(UTF8Encode(s)), and read
// a returned text with TakeText, which also releases it with FreeString
// (never with FreeMem or StrDispose). bool is one byte (Boolean), int is
// Integer. A session is a pointer that only this library looks into; one
// session serves one thread at a time.
//
// The unit serves both of Delphi's Windows targets: every function is cdecl
// (Delphi's own default, register, would not match), and a session or text
// is a pointer of the program's width. A program loads only a DLL of its own
// bitness: a Win32 target (every Delphi up to XE, and a newer one's default)
// needs the win32 Tandrel.dll, a Win64 target the win64 one, whatever
// Windows it runs on.
unit Tandrel;

interface

const
  TandrelDll = 'Tandrel.dll';

  // Result codes (0 is success).
  ERROR_COMMUNICATION = 100;
  ERROR_RESPONSE_TOO_LARGE = 101;
  ERROR_RESPONSE_PARSE = 102;
  ERROR_LOGIN = 103;
  ERROR_TLS_CONTEXT = 104;
  ERROR_CONNECT = 105;
  ERROR_TLS_SESSION = 106;
  ERROR_TLS_SOCKET = 107;
  ERROR_TLS_HANDSHAKE = 108;
  ERROR_OUT_OF_MEMORY = 109;
  ERROR_UNKNOWN_CATALOG = 200;
  ERROR_TOO_MANY_ORDERS = 201;
  ERROR_INVALID_ARGUMENT = 202;
  ERROR_REPORT_LIST = 300;

type
  TVexalSession = Pointer;

// Sessions. A session comes back whatever happened (resultCode says how it
// went), nil only for a nil login or password or when memory runs out;
// logout ends it and releases it.
function getTransport(userLogin, userPassword: PAnsiChar; withPool: Boolean;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
function login(userLogin, userPassword: PAnsiChar;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
function login2(userLogin, userPassword: PAnsiChar;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
procedure logout(session: TVexalSession); cdecl; external TandrelDll;
function reconnect(session: TVexalSession; out resultCode: Integer): Integer;
  cdecl; external TandrelDll;

// Operations. Each returned PAnsiChar goes to TakeText.
function GetDictionary(session: TVexalSession; catalogName: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function GetDictionaryConsumables(session: TVexalSession;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function GetFreeOrders(session: TVexalSession; count: Integer;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function CreateOrder(session: TVexalSession; text: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function CreateOrderConsumables(session: TVexalSession; text: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function EditOrder(session: TVexalSession; text: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function DeleteOrder(session: TVexalSession; orderNumber: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function GetResults(session: TVexalSession; orderNumber: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function GetPending(session: TVexalSession;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function GetPrintResult(session: TVexalSession;
  reportId, directory: PAnsiChar): Integer; cdecl; external TandrelDll;
// The names of the files written, each followed by a line feed.
function GetPrintResultAllC(session: TVexalSession; reportId, directory: PAnsiChar;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
function SendClientInfoC(session: TVexalSession;
  dbVersion, updateTime: PAnsiChar): Integer; cdecl; external TandrelDll;
function GetNextOrder(session: TVexalSession;
  out resultCode: Integer): PAnsiChar; cdecl; external TandrelDll;
procedure FreeString(text: PAnsiChar); cdecl; external TandrelDll;

// Settings for sessions created afterwards; safe from any thread.
function setServiceHost(host: PAnsiChar): Integer; cdecl; external TandrelDll;
function setTimeouts(connectMs, stallMs: Integer): Integer; cdecl; external TandrelDll;
// nil lets the environment (https_proxy, no_proxy) decide again.
function setProxy(url: PAnsiChar): Integer; cdecl; external TandrelDll;
function GetLastFailure(session: TVexalSession): PAnsiChar; cdecl; external TandrelDll;

// A returned text as a string, released with FreeString; '' for nil. Failed
// calls may return the empty text or nothing: decide by the result code,
// not by the text.
function TakeText(text: PAnsiChar): string;
// The session's last failure, for people.
function LastFailure(session: TVexalSession): string;

implementation

function TakeText(text: PAnsiChar): string;
begin
  if text = nil then
    Exit('');
  try
    Result := UTF8ToString(text);
  finally
    FreeString(text);
  end;
end;

function LastFailure(session: TVexalSession): string;
var
  text: PAnsiChar;
begin
  text := GetLastFailure(session);
  if text = nil then
    Exit('(out of memory)');
  Result := TakeText(text);
end;

end.
