// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A laboratory's working day through TTandrelSession, and the sample program
// of the Pascal wrapper: log in (and a pool session keeping its file in a
// folder of its own), every operation, texts
// with letters beyond ASCII both ways, the large catalogue, reports into a
// folder named in two scripts, a refusal read through the exception, and
// logout. Each step checks its result and the program stops at the first
// wrong one with exit status 1.
//
// Its texts are the program's own strings, as the wrapper takes them:
// - In {$mode delphiunicode} (UNICODE defined, string is UTF-16) the day
//   speaks letters of several scripts, and the UTF-8 bytes of the command
//   line and of the output are passed through unconverted.
// - In {$mode delphi} (string is AnsiString) the day is a Delphi 7 program
//   on a western Windows: its code page is CP1252, its texts are CP1252
//   bytes (the patient Müller, the password pässword, the folder Résultats;
//   written as byte values, so no source code page takes part) and its
//   command line arrives converted into the code page, as Windows hands it
//   over. The wrapper must turn all of them into UTF-8 for the library and
//   its answers back into CP1252, where letters the code page lacks
//   become '?'.
//
// Progress, Cancel from another thread and the log handler are checked after
// the day's work, and the library's version.
//
// Usage: day USER PASSWORD HOST REPORT-FOLDER CATALOGUE-BYTES [LETTERS]
//   CATALOGUE-BYTES is the size of the service's "bio" catalogue file, which
//   the answer must match byte for byte once encoded again; LETTERS, its
//   length in letters, is what the {$mode delphi} day's answer must have.
program day;

{$IFDEF UNICODE}
  {$codepage utf8}
{$ENDIF}

uses
  // cwstring: the RTL's conversions between CP1252 and UTF-8.
  {$IFDEF UNIX}cthreads, {$IFNDEF UNICODE}cwstring, {$ENDIF}{$ENDIF}
  Classes, SysUtils, SyncObjs, Tandrel, TandrelSession;

const
{$IFDEF UNICODE}
  Patient = 'Zoë Łukasiewicz-Müller 李';
  UnknownCatalogue = 'Färben 色';
  // The one material of the large catalogue named beyond ASCII.
  BeyondAscii = 'name="Probe 李 Ł" description="Zoë"';
{$ELSE}
  // CP1252: M, u umlaut ($FC), ller.
  Patient = 'M'#$FC'ller';
  UnknownCatalogue = 'F'#$E4'rben';
  // The Chinese letter and the L with stroke are not in CP1252.
  BeyondAscii = 'name="Probe ? ?" description="Zo'#$EB'"';
  Cp1252Password = 'p'#$E4'ssword';
  Cp1252Folder = 'R'#$E9'sultats';
{$ENDIF}

var
  step: Integer = 0;

// An argument's bytes as the system gave them: ParamStr would convert them
// through the code page in {$mode delphiunicode}.
function ArgBytes(i: Integer): RawByteString;
var
  count: NativeInt;
begin
  count := StrLen(argv[i]);
  SetLength(Result, count);
  if count > 0 then
    Move(argv[i]^, Result[1], count);
end;

// An argument as the program's string: from the UTF-8 it is on Linux, into
// the code page in {$mode delphi}.
function Arg(i: Integer): string;
begin
{$IFDEF UNICODE}
  Result := UTF8Decode(ArgBytes(i));
{$ELSE}
  Result := Utf8ToAnsi(ArgBytes(i));
{$ENDIF}
end;

procedure Say(const line: string);
var
  bytes: RawByteString;
begin
  // The terminal reads UTF-8.
  bytes := TandrelUtf8(line);
  SetCodePage(bytes, TextRec(Output).CodePage, False);
  Writeln(bytes);
  // The library writes its own lines unbuffered: keep the order of both.
  Flush(Output);
end;

procedure Expect(good: Boolean; const what: string);
begin
  Inc(step);
  if not good then
  begin
    Say('FAILED step ' + string(IntToStr(step)) + ': ' + what);
    Halt(1);
  end;
  Say('ok ' + string(IntToStr(step)) + ' ' + what);
end;

function Order(const number, action: string; const tests: array of string): string;
var
  i: Integer;
begin
  Result := '<?xml version="1.0" encoding="UTF-8"?>'#10'<request>'#10 +
    '  <order orderno="' + number + '" action="' + action + '">'#10 +
    '    <patient id="P-7" name="' + Patient + '" birthdate="1961-02-03" sex="F"/>'#10;
  for i := 0 to High(tests) do
    Result := Result + '    <test code="' + tests[i] + '"/>'#10;
  Result := Result + '  </order>'#10'</request>'#10;
end;

function Contains(const text, part: string): Boolean;
begin
  Result := Pos(part, text) > 0;
end;

// Whether a file named by the program's string exists: in {$mode delphi}
// the RTL converts the name from the code page, as Windows does.
function OnDisk(const path: string): Boolean;
begin
{$IFDEF UNICODE}
  Result := FileExists(RawByteString(TandrelUtf8(path)));
{$ELSE}
  Result := FileExists(path);
{$ENDIF}
end;

// The UTF-8 length of a text, counted from its UTF-16 units.
function Utf8Bytes(const text: string): Int64;
var
  i: Integer;
  c: Word;
begin
  Result := 0;
  for i := 1 to Length(text) do
  begin
    c := Ord(text[i]);
    if c < $80 then Inc(Result)
    else if c < $800 then Inc(Result, 2)
    else if (c >= $D800) and (c < $DC00) then Inc(Result, 4)  // a pair: 4 bytes in all
    else if (c >= $DC00) and (c < $E000) then
    else Inc(Result, 3);
  end;
end;

// The large catalogue, whole and with its letters as the program's strings
// hold them: its UTF-8 length, or in the code page one byte a letter.
function CatalogueIntact(const bio: string; bytes, letters: Int64): Boolean;
begin
{$IFDEF UNICODE}
  Result := (Utf8Bytes(bio) = bytes) and Contains(bio, BeyondAscii);
{$ELSE}
  Result := (Length(bio) = letters) and Contains(bio, BeyondAscii);
{$ENDIF}
end;

type
  // The handlers the day installs, and what they saw.
  TWatch = class
  public
    Received, Expected: array of Int64;
    Levels: array of Integer;
    Lines: array of string;
    Raise_, StopAll, Midway: Boolean;
    // For a stop in the middle of a download (with Midway): set once the
    // first part has arrived; the handler then waits for Stopped before it
    // lets the download go on.
    Arrived, Stopped: TSimpleEvent;
    constructor Create;
    destructor Destroy; override;
    procedure Progress(Sender: TTandrelSession; received_, expected_: Int64; var Stop: Boolean);
    procedure Log(level: Integer; const line: string);
  end;

  // Cancels a session's call from its own thread once the call has begun
  // arriving.
  TCanceller = class(TThread)
  private
    FSession: TTandrelSession;
    FWatch: TWatch;
  protected
    procedure Execute; override;
  public
    constructor Create(session: TTandrelSession; watch: TWatch);
  end;

constructor TWatch.Create;
begin
  inherited Create;
  Arrived := TSimpleEvent.Create;
  Stopped := TSimpleEvent.Create;
end;

destructor TWatch.Destroy;
begin
  Arrived.Free;
  Stopped.Free;
  inherited Destroy;
end;

procedure TWatch.Progress(Sender: TTandrelSession; received_, expected_: Int64; var Stop: Boolean);
begin
  SetLength(Received, Length(Received) + 1);
  Received[High(Received)] := received_;
  SetLength(Expected, Length(Expected) + 1);
  Expected[High(Expected)] := expected_;
  if Raise_ then
    raise EConvertError.CreateFmt('stop at %d', [received_]);
  Stop := StopAll;
  if Midway and (received_ < expected_) and (Arrived.WaitFor(0) <> wrSignaled) then
  begin
    Arrived.SetEvent;
    Stopped.WaitFor(30000);
  end;
end;

procedure TWatch.Log(level: Integer; const line: string);
begin
  SetLength(Levels, Length(Levels) + 1);
  Levels[High(Levels)] := level;
  SetLength(Lines, Length(Lines) + 1);
  Lines[High(Lines)] := line;
end;

constructor TCanceller.Create(session: TTandrelSession; watch: TWatch);
begin
  FSession := session;
  FWatch := watch;
  inherited Create(False);
end;

procedure TCanceller.Execute;
begin
  if FWatch.Arrived.WaitFor(60000) = wrSignaled then
    FSession.Cancel;
  FWatch.Stopped.SetEvent;
end;

// The code and failure a call raised, or 0 and ''.
function Aborted(session: TTandrelSession; var failure: string): Integer;
begin
  Result := 0;
  failure := '';
  try
    session.Dictionary('bio');
  except
    on e: ETandrelError do
    begin
      Result := e.Code;
      failure := e.Failure;
    end;
  end;
end;

function HasLine(watch: TWatch; level: Integer; const line: string): Boolean;
var
  i: Integer;
begin
  Result := False;
  for i := 0 to High(watch.Lines) do
    if (watch.Levels[i] = level) and (watch.Lines[i] = line) then
      Result := True;
end;

// A debug line of the pending request as the library words it:
// "GET /plugins/index.php?act=pending -> 200, N bytes out, N bytes in, N
// ms, localhost:443, open connection".
function IsPendingExchange(const line: string): Boolean;
const
  Head = 'GET /plugins/index.php?act=pending -> 200, ';
  Tail = ' ms, localhost:443, open connection';
var
  middle: string;
  i: Integer;
begin
  Result := (Pos(Head, line) = 1) and (Copy(line, Length(line) - Length(Tail) + 1, MaxInt) = Tail);
  if not Result then
    Exit;
  middle := Copy(line, Length(Head) + 1, Length(line) - Length(Head) - Length(Tail));
  Result := (Pos(' bytes out, ', middle) > 1) and (Pos(' bytes in, ', middle) > Pos(' bytes out, ', middle));
  for i := 1 to Length(middle) do
    if not (((middle[i] >= '0') and (middle[i] <= '9')) or (Pos(middle[i], ' bytesoutin,') > 0)) then
      Result := False;
end;

var
  user, password, host, folder, number, next, bio, answer, report: string;
  bioBytes: UTF8String;
  watch: TWatch;
  canceller: TCanceller;
  growing: Boolean;
  catalogueBytes, catalogueLetters: Int64;
  session, pool: TTandrelSession;
  paths: TTandrelPaths;
  i, code: Integer;
begin
{$IFNDEF UNICODE}
  DefaultSystemCodePage := 1252;
{$ENDIF}
  user := Arg(1);
  password := Arg(2);
  host := Arg(3);
  folder := Arg(4);
  catalogueBytes := StrToInt64(ArgBytes(5));
  catalogueLetters := catalogueBytes;
  if argc > 6 then
    catalogueLetters := StrToInt64(ArgBytes(6));
{$IFNDEF UNICODE}
  Expect((password = Cp1252Password) and (Copy(folder, Length(folder) - Length(Cp1252Folder), MaxInt) =
    '/' + Cp1252Folder), 'the password and the folder as CP1252 bytes');
{$ENDIF}

  TTandrelSession.SetServiceHost(host);
  TTandrelSession.SetTimeouts(30000, 120000);

  code := 0;
  try
    TTandrelSession.Login(user, password + 'x').Free;
  except
    on e: ETandrelError do
      if Contains(e.Failure, 'refused the login') then code := e.Code;
  end;
  Expect(code = ERROR_LOGIN, 'a wrong password is refused');

  // The pool's file in a folder of the program's choosing, named beyond
  // ASCII, rather than in the working directory; one that does not exist
  // is refused and changes nothing.
  Expect(Tandrel.setPoolFolder(PTandrelText(PAnsiChar(TandrelUtf8(folder + '/none')))) =
    ERROR_INVALID_ARGUMENT, 'a pool folder that does not exist is refused');
  Expect(Tandrel.setPoolFolder(PTandrelText(PAnsiChar(TandrelUtf8(folder)))) = 0,
    'the pool folder ' + folder);
  pool := TTandrelSession.Login(user, password, True);
  try
    Expect(OnDisk(folder + '/orders.db'), 'the pool keeps orders.db in ' + folder);
    number := pool.NextOrder;
    next := pool.NextOrder;
    Expect((Length(number) = 10) and (Length(next) = 10) and (number <> next),
      'two order numbers from the pool: ' + number + ' ' + next);
  finally
    pool.Free;
  end;

  session := TTandrelSession.Login(user, password);
  try
    Expect(Contains(session.Dictionary('tests'), 'code="GLU"'), 'the tests catalogue');
    Expect(Contains(session.DictionaryConsumables, '<'), 'the consumables catalogue');
    code := 0;
    try
      session.Dictionary(UnknownCatalogue);
    except
      on e: ETandrelError do
        if Pos('unknown catalogue "' + UnknownCatalogue + '"', e.Failure) = 1 then code := e.Code;
    end;
    Expect(code = ERROR_UNKNOWN_CATALOG, 'an unknown catalogue, named back intact');

    bio := session.Dictionary('bio');
    Expect(CatalogueIntact(bio, catalogueBytes, catalogueLetters),
      'the large catalogue, ' + string(IntToStr(catalogueBytes)) + ' bytes, letters intact');
    bioBytes := session.DictionaryUtf8('bio');
    // As many bytes as the service sent (the string form, in either mode,
    // has a different length), and the same text once converted.
    Expect((Length(bioBytes) = catalogueBytes) and (TandrelString(bioBytes) = bio),
      'the large catalogue as UTF-8 bytes, unconverted, the same text');

    answer := session.FreeOrders(3);
    code := 0;
    i := Pos('<orderno>', answer);
    while i > 0 do
    begin
      Inc(code);
      answer := Copy(answer, i + 1, MaxInt);
      i := Pos('<orderno>', answer);
    end;
    Expect(code = 3, 'three free numbers');

    // Kept by the service: the test reads the stored name afterwards.
    Expect(Contains(session.CreateOrder(Order(next, 'add', ['TSH'])), 'accepted'),
      'order ' + next + ' for ' + Patient);
    Expect(Contains(session.CreateOrder(Order(number, 'add', ['GLU', 'HB'])), 'accepted'),
      'order ' + number + ' for ' + Patient);
    Expect(Contains(session.EditOrder(Order(number, 'edit', ['GLU', 'HB', 'CRP'])), 'accepted'),
      'the order edited');
    answer := session.Pending;
    Expect(Contains(answer, 'orderno="' + number + '"'), 'pending work holds the order');
    Expect(Contains(session.Results(number), 'code="CRP"'), 'the order''s results');

    session.SendClientInfo('2026.12', '2026-12-16 08:00');
    Expect(True, 'client information sent');

    report := session.Report(number, folder);
    Expect((report = folder + '/report#' + number + '.pdf') and
      OnDisk(report), 'a report in ' + folder);
    paths := session.AllReports(number, folder);
    code := 0;
    for i := 0 to High(paths) do
      if OnDisk(paths[i]) then Inc(code);
    Expect((Length(paths) >= 1) and (code = Length(paths)),
      string(IntToStr(Length(paths))) + ' reports as files');
    code := 0;
    try
      session.Report('../' + number, folder);
    except
      on e: ETandrelError do code := e.Code;
    end;
    Expect(code = ERROR_INVALID_ARGUMENT, 'a report id with a slash is refused');

    Expect(Contains(session.DeleteOrder(number), 'deleted'), 'the order deleted');
    answer := '';
    code := 0;
    try
      session.Results(number);
    except
      on e: ETandrelError do
      begin
        code := e.Code;
        answer := e.Failure;
      end;
    end;
    Expect((code = ERROR_COMMUNICATION) and (answer = 'localhost:443 answered 404 Not Found: ' +
      '<response><error>there is no order ' + number + '</error></response>'),
      'the service''s refusal read through the exception: ' + answer);
    session.Reconnect;
    Expect(Contains(session.Pending, '<'), 'reconnected, still serving');
    session.Logout;
    code := 0;
    try
      session.Pending;
    except
      on e: ETandrelError do code := e.Code;
    end;
    Expect(code = ERROR_INVALID_ARGUMENT, 'a logged-out session refuses calls instead of crashing');
  finally
    session.Free;
  end;

  answer := TTandrelSession.LibraryVersion;
  Expect(Pos('1.1.0 (', answer) = 1, 'the library''s version: ' + answer);

  watch := TWatch.Create;
  try
    TTandrelSession.SetLogHandler(watch.Log);
    session := TTandrelSession.Login(user, password);
    try
      session.FreeOrders(3);
      session.Pending;
    finally
      session.Free;
    end;
    TTandrelSession.SetLogHandler(nil);
    session := TTandrelSession.Login(user, password);
    try
      session.FreeOrders(2);  // on the console again, not in the handler
    finally
      session.Free;
    end;
    Expect(HasLine(watch, 2, 'Try to get 3 foldernos'), 'the handler hears the console''s line');
    code := 0;
    for i := 0 to High(watch.Lines) do
      if (watch.Levels[i] = 3) and IsPendingExchange(watch.Lines[i]) then Inc(code);
    Expect(code = 1, 'the handler hears the debug line of the exchange');
    code := 0;
    for i := 0 to High(watch.Lines) do
      if Contains(watch.Lines[i], 'Try to get 2') or Contains(watch.Lines[i], password) then Inc(code);
    Expect(code = 0, 'no line once the console is back, and never the password');
  finally
    watch.Free;
  end;

  session := TTandrelSession.Login(user, password);
  watch := TWatch.Create;
  try
    session.OnProgress := watch.Progress;
    Expect(CatalogueIntact(session.Dictionary('bio'), catalogueBytes, catalogueLetters),
      'the catalogue with progress');
    growing := Length(watch.Received) > 0;
    for i := 1 to High(watch.Received) do
      growing := growing and (watch.Received[i] >= watch.Received[i - 1]);
    Expect(growing and (watch.Received[High(watch.Received)] = catalogueBytes) and
      ((watch.Expected[High(watch.Expected)] = catalogueBytes) or (watch.Expected[High(watch.Expected)] = -1)),
      string(IntToStr(Length(watch.Received))) + ' progress reports, growing to the whole');

    watch.StopAll := True;
    code := Aborted(session, answer);
    Expect((code = ERROR_ABORTED) and (answer = 'the caller''s progress handler stopped the call'),
      'the progress handler stops the call: ' + answer);
    watch.StopAll := False;
    session.OnProgress := nil;  // it would stop the login's answer too
    session.Reconnect;
    session.OnProgress := watch.Progress;
    watch.Raise_ := True;
    answer := '';
    try
      session.Dictionary('bio');
    except
      on e: EConvertError do answer := string(e.Message);
    end;
    Expect(Pos('stop at ', answer) = 1, 'the progress handler''s exception comes out of the call: ' + answer);
    watch.Raise_ := False;
    session.OnProgress := nil;
    session.Reconnect;
    Expect(Contains(session.Pending, '<pending>'), 'reconnected after the stop');

    session.OnProgress := watch.Progress;
    watch.Midway := True;
    canceller := TCanceller.Create(session, watch);
    code := Aborted(session, answer);
    watch.Arrived.SetEvent;
    canceller.WaitFor;
    canceller.Free;
    session.OnProgress := nil;
    Expect((code = ERROR_ABORTED) and (answer = 'the caller cancelled the call (cancelCall)'),
      'Cancel from another thread stops the fetch: ' + answer);
    session.Reconnect;
    Expect(Contains(session.Pending, '<pending>'), 'reconnected after Cancel');
    session.Cancel;  // no call in progress: nothing happens
    Expect(Contains(session.Pending, '<pending>'), 'a Cancel between calls changes nothing');
  finally
    watch.Free;
    session.Free;
  end;
  Say('Pascal day OK');
end.
