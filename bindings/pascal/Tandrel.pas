// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Tandrel.dll for Delphi and Free Pascal programs: one declaration for each
// export of tandrel.h that takes and gives plain C values, in the header's
// order, and helpers for the texts the library returns. Add the unit to the
// project and put Tandrel.dll beside the program's .exe (on Linux the
// program links libTandrel.so). tandrel.h tells what each function sends,
// returns and writes, and in docs/ of the sources result-codes.md what each
// result code means, service-protocol.md the order texts, the answers and
// which calls change something on the service, and threading.md the
// threading rules. TandrelSession.pas wraps all of this into a session
// object with exceptions and strings.
//
// The two exports that speak C++ types, GetPrintResultAll (std::vector) and
// SendClientInfo (std::string), cannot be called from Pascal; their twins
// GetPrintResultAllC and SendClientInfoC do the same with C values.
//
// Texts go in and come out of the library as UTF-8; the program sees its
// own string type. Pass PTandrelText(PAnsiChar(TandrelUtf8(s))) and read a
// returned text with TakeText, which gives a string and releases the text
// with FreeString (never with FreeMem or StrDispose).
//
// Which string that is depends on the compiler, and the unit compiles on
// Delphi 7 and every later Delphi, and on Free Pascal:
// - Delphi 2009 and later, and Free Pascal's {$mode delphiunicode} (where
//   UNICODE is defined): string is UTF-16, converted by the RTL's own UTF-8
//   routines, so no code page takes part and every letter comes through.
// - Delphi 7 to 2007, and Free Pascal's {$mode delphi} and {$mode objfpc}:
//   string is AnsiString in the program's ANSI code page (CP1252 on a
//   western Windows), converted to and from UTF-8 with AnsiToUtf8 and
//   Utf8ToAnsi, for every text and path, both ways. A returned letter the
//   code page lacks arrives as '?', as Windows converts it; the library and
//   the service always see proper UTF-8. A Free Pascal program on Unix that
//   works in a code page other than UTF-8 needs cwstring in its uses, so the
//   RTL can convert at all.
// Everything newer than Delphi 7 stays behind {$IFDEF UNICODE} or
// {$IFDEF FPC}: scripts/check-delphi7.sh holds the unit to that.
//
// bool is one byte (Boolean), int is Integer. Every function uses the C
// calling convention (cdecl): on 64-bit Windows there is only one, and a
// 32-bit program needs the 32-bit Tandrel.dll, with which cdecl is what
// makes the stack right. A session is a pointer that only this library
// looks into; several threads may share one, and their calls take turns
// (docs/threading.md tells the rules).
//
// Every declaration below serves both string branches alike: the library
// sees only PTandrelText (UTF-8) and Integer, and the helpers convert.
unit Tandrel;

{$IFDEF FPC}
  // objfpc would make string a ShortString.
  {$H+}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  TandrelDll = 'Tandrel.dll';
{$ELSE}
  // Linked as -lTandrel: libTandrel.so.
  TandrelDll = 'Tandrel';
{$ENDIF}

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
  ERROR_ABORTED = 110;
  ERROR_UNKNOWN_CATALOG = 200;
  ERROR_TOO_MANY_ORDERS = 201;
  ERROR_INVALID_ARGUMENT = 202;
  ERROR_REPORT_LIST = 300;

type
  TVexalSession = Pointer;
{$IFDEF FPC}
  // The library's texts: UTF-8 bytes ending in NUL.
  PTandrelText = PUTF8Char;
{$ELSE}
  PTandrelText = PAnsiChar;
{$ENDIF}
  // Progress of an answer, on the calling thread; non-zero stops the call.
  TTandrelProgressHandler = function(context: Pointer; received, expected: Int64): Integer; cdecl;
  // One line of the library: level 1 standard error, 2 standard output,
  // 3 debug; UTF-8. Called on whichever thread writes it.
  TTandrelLogHandler = procedure(context: Pointer; level: Integer; line: PTandrelText); cdecl;

// Sessions. A session comes back whatever happened (resultCode says how it
// went), nil only for a nil login or password or when memory runs out;
// logout ends it and releases it.
function getTransport(userLogin, userPassword: PTandrelText; withPool: Boolean;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
// As getTransport, to HOST[:PORT] for this session only; setServiceHost's
// setting stays as it is.
function loginTo(host, userLogin, userPassword: PTandrelText; withPool: Boolean;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
function login(userLogin, userPassword: PTandrelText;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
function login2(userLogin, userPassword: PTandrelText;
  out resultCode: Integer): TVexalSession; cdecl; external TandrelDll;
procedure logout(session: TVexalSession); cdecl; external TandrelDll;
function reconnect(session: TVexalSession; out resultCode: Integer): Integer;
  cdecl; external TandrelDll;

// Operations. Each returned PTandrelText goes to TakeText.
function GetDictionary(session: TVexalSession; catalogName: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function GetDictionaryConsumables(session: TVexalSession;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function GetFreeOrders(session: TVexalSession; count: Integer;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function CreateOrder(session: TVexalSession; text: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function CreateOrderConsumables(session: TVexalSession; text: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function EditOrder(session: TVexalSession; text: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function DeleteOrder(session: TVexalSession; orderNumber: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function GetResults(session: TVexalSession; orderNumber: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function GetPending(session: TVexalSession;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
// The orders of the days from startTime to endTime (seconds since 1970,
// UTC; their local dates are sent).
function GetOrders(session: TVexalSession; startTime, endTime: Integer;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function GetPrintResult(session: TVexalSession;
  reportId, directory: PTandrelText): Integer; cdecl; external TandrelDll;
// The names of the files written, each followed by a line feed.
function GetPrintResultAllC(session: TVexalSession; reportId, directory: PTandrelText;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
function SendClientInfoC(session: TVexalSession;
  dbVersion, updateTime: PTandrelText): Integer; cdecl; external TandrelDll;
function GetNextOrder(session: TVexalSession;
  out resultCode: Integer): PTandrelText; cdecl; external TandrelDll;
procedure FreeString(text: PTandrelText); cdecl; external TandrelDll;

// Settings for sessions created afterwards; safe from any thread.
function setServiceHost(host: PTandrelText): Integer; cdecl; external TandrelDll;
function setTimeouts(connectMs, stallMs: Integer): Integer; cdecl; external TandrelDll;
// nil lets the environment (https_proxy, no_proxy) decide again.
function setProxy(url: PTandrelText): Integer; cdecl; external TandrelDll;
// Where pool sessions keep orders.db; nil or '' for the working directory.
function setPoolFolder(folder: PTandrelText): Integer; cdecl; external TandrelDll;
function GetLastFailure(session: TVexalSession): PTandrelText; cdecl; external TandrelDll;
// The HTTP status of the answer to the session's last call; 0 when it got
// none (the network failed, or nothing was sent).
function GetLastStatus(session: TVexalSession): Integer; cdecl; external TandrelDll;

// Progress, stopping a call from a "Cancel" button's thread (the one call
// that does not wait for a busy session's turn), the library's lines in the
// program's own window, and the library's version (read with TakeText).
function setProgressHandler(session: TVexalSession; handler: TTandrelProgressHandler;
  context: Pointer): Integer; cdecl; external TandrelDll;
function cancelCall(session: TVexalSession): Integer; cdecl; external TandrelDll;
function setLogHandler(handler: TTandrelLogHandler; context: Pointer): Integer;
  cdecl; external TandrelDll;
function GetLibraryVersion: PTandrelText; cdecl; external TandrelDll;

// A text as UTF-8 bytes for the library: PAnsiChar(TandrelUtf8(s)) stays
// valid while the UTF8String it came from does.
function TandrelUtf8(const s: string): UTF8String;
// UTF-8 bytes from the library as the program's string.
function TandrelString(const bytes: UTF8String): string;
// A text the library lends (a log line), copied and converted; it stays the
// library's.
function TandrelText(text: PTandrelText): string;
// A returned text as a string, released with FreeString; '' for nil.
// Failed calls may return the empty text or nothing: decide by the result
// code, not by the text.
function TakeText(text: PTandrelText): string;
// The session's last failure, for people.
function LastFailure(session: TVexalSession): string;

implementation

function TandrelUtf8(const s: string): UTF8String;
begin
{$IFDEF UNICODE}
  // From UTF-16 alone: no code page takes part.
  Result := UTF8Encode(s);
{$ELSE}
  // From the code page the program's strings are in.
  Result := AnsiToUtf8(s);
{$ENDIF}
end;

function TandrelString(const bytes: UTF8String): string;
begin
{$IFDEF UNICODE}
  {$IFDEF FPC}
  Result := UTF8Decode(bytes);
  {$ELSE}
  Result := UTF8ToString(bytes);
  {$ENDIF}
{$ELSE}
  Result := Utf8ToAnsi(bytes);
{$ENDIF}
end;

function TandrelText(text: PTandrelText): string;
var
  bytes: UTF8String;
  count: Integer;
begin
  // The bytes are taken as they are (no code page conversion on the way),
  // then converted from UTF-8 in one step. Counted here rather than with
  // StrLen, which Delphi keeps in a different unit in every era.
  count := 0;
  if text <> nil then
    while PAnsiChar(text)[count] <> #0 do
      Inc(count);
  SetLength(bytes, count);
  if count > 0 then
    Move(text^, bytes[1], count);
  Result := TandrelString(bytes);
end;

function TakeText(text: PTandrelText): string;
begin
  Result := '';
  if text = nil then
    Exit;
  try
    Result := TandrelText(text);
  finally
    FreeString(text);
  end;
end;

function LastFailure(session: TVexalSession): string;
var
  text: PTandrelText;
begin
  text := GetLastFailure(session);
  if text = nil then
    Result := '(out of memory)'
  else
    Result := TakeText(text);
end;

end.
