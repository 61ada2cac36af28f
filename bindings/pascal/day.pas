// A laboratory's working day through TTandrelSession, and the sample program
// of the Pascal wrapper: log in (and a pool session), every operation, texts
// with letters beyond ASCII both ways, the large catalogue, reports into a
// folder named in two scripts, a refusal read through the exception, and
// logout. Each step checks its result and the program stops at the first
// wrong one with exit status 1.
//
// It builds in {$mode delphi} (string is AnsiString) and in
// {$mode delphiunicode} (string is UnicodeString) alike, without cwstring or
// any code page setting: every text is a UnicodeString, and the UTF-8 bytes
// of the command line and of the output are passed through unconverted.
//
// Usage: day USER PASSWORD HOST REPORT-FOLDER CATALOGUE-BYTES
//   CATALOGUE-BYTES is the size of the service's "bio" catalogue file, which
//   the answer must match byte for byte once encoded again.
program day;

{$codepage utf8}

uses
  SysUtils, Tandrel, TandrelSession;

const
  Patient: UnicodeString = 'Zoë Łukasiewicz-Müller 李';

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

// An argument as the UTF-8 it is on Linux.
function Arg(i: Integer): UnicodeString;
begin
  Result := UTF8Decode(ArgBytes(i));
end;

procedure Say(const line: UnicodeString);
var
  bytes: RawByteString;
begin
  bytes := TandrelUtf8(line);
  SetCodePage(bytes, DefaultSystemCodePage, False);
  Writeln(bytes);
  // The library writes its own lines unbuffered: keep the order of both.
  Flush(Output);
end;

procedure Expect(good: Boolean; const what: UnicodeString);
begin
  Inc(step);
  if not good then
  begin
    Say('FAILED step ' + UnicodeString(IntToStr(step)) + ': ' + what);
    Halt(1);
  end;
  Say('ok ' + UnicodeString(IntToStr(step)) + ' ' + what);
end;

function Order(const number, action: UnicodeString; const tests: array of UnicodeString): UnicodeString;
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

function Contains(const text, part: UnicodeString): Boolean;
begin
  Result := Pos(part, text) > 0;
end;

// The UTF-8 length of a text, counted from its UTF-16 units.
function Utf8Bytes(const text: UnicodeString): Int64;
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

var
  user, password, host, folder, number, next, bio, answer, report: UnicodeString;
  catalogueBytes: Int64;
  session, pool: TTandrelSession;
  paths: TTandrelPaths;
  i, code: Integer;
begin
  user := Arg(1);
  password := Arg(2);
  host := Arg(3);
  folder := Arg(4);
  catalogueBytes := StrToInt64(ArgBytes(5));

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

  pool := TTandrelSession.Login(user, password, True);
  try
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
      session.Dictionary('Färben 色');
    except
      on e: ETandrelError do
        if Pos('unknown catalogue "Färben 色"', e.Failure) = 1 then code := e.Code;
    end;
    Expect(code = ERROR_UNKNOWN_CATALOG, 'an unknown catalogue, named back intact');

    bio := session.Dictionary('bio');
    Expect((Utf8Bytes(bio) = catalogueBytes) and Contains(bio, 'name="Probe 李 Ł"'),
      'the large catalogue, ' + UnicodeString(IntToStr(catalogueBytes)) + ' bytes, letters intact');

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
      FileExists(RawByteString(TandrelUtf8(report))), 'a report in ' + folder);
    paths := session.AllReports(number, folder);
    code := 0;
    for i := 0 to High(paths) do
      if FileExists(RawByteString(TandrelUtf8(paths[i]))) then Inc(code);
    Expect((Length(paths) >= 1) and (code = Length(paths)),
      UnicodeString(IntToStr(Length(paths))) + ' reports as files');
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
  Say('Pascal day OK');
end.
