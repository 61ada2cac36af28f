// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "report_pdf.h"

#include <hpdf.h>

#include <cstdlib>
#include <memory>

#include "text.h"

namespace labservice {
namespace {

// Printed in the report header and also set as the PDF's author.
const char kLabName[] = "Tandrel Reference Laboratory";
const char kLabAddress[] = "12 Analysis Way, Sample Town - accredited medical laboratory";

// Passed to HPDF_New together with the address of renderReport's `failed` flag. Any libharu error
// sets the flag, which renderReport checks after drawing and again after reading the bytes back.
void onError(HPDF_STATUS, HPDF_STATUS, void* failed) { *static_cast<bool*>(failed) = true; }

// The standard PDF fonts speak WinAnsi: Latin-1 letters of a UTF-8 name map
// one to one, anything beyond becomes '?'.
std::string toWinAnsi(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // For example, "é" is C3 A9: (0x03 << 6) | 0x29 = 0xE9, its Latin-1 code. Two-byte codes
      // from 0x80 to 0x9F become '?'.
      unsigned code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      out += code >= 0xA0 && code <= 0xFF ? static_cast<char>(code) : '?';
      ++i;
    } else if (c >= 0xC0) {
      out += '?';
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

class Page {
 public:
  // The two Helvetica fonts are looked up once per Page and reused by every text call.
  Page(HPDF_Doc pdf, HPDF_Page page)
      : page_(page),
        regular_(HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding")),
        bold_(HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding")) {}

  // Each call is its own BeginText/EndText block, so x and y are absolute page coordinates.
  void text(float x, float y, const std::string& text, float size = 10, bool bold = false) {
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, bold ? bold_ : regular_, size);
    HPDF_Page_TextOut(page_, x, y, toWinAnsi(text).c_str());
    HPDF_Page_EndText(page_);
  }
  void line(float x1, float y, float x2) {
    HPDF_Page_MoveTo(page_, x1, y);
    HPDF_Page_LineTo(page_, x2, y);
    HPDF_Page_Stroke(page_);
  }
  // Gives direct access to the page for colours and shapes that Page does not wrap.
  HPDF_Page raw() const { return page_; }

 private:
  HPDF_Page page_;
  HPDF_Font regular_;
  HPDF_Font bold_;
};

void drawLogo(Page& page, float top) {
  HPDF_Page p = page.raw();
  HPDF_Page_SetRGBFill(p, 0.05f, 0.35f, 0.55f);
  HPDF_Page_Rectangle(p, 50, top - 38, 44, 44);
  HPDF_Page_Fill(p);
  HPDF_Page_SetRGBFill(p, 1, 1, 1);
  page.text(57, top - 24, "TRL", 16, true);
  // The fill is reset to black so later text is not drawn in the logo colours.
  HPDF_Page_SetRGBFill(p, 0, 0, 0);
}

// Draws at a fixed spot near the bottom right of the page, then resets both colours to black and
// the line width to 1 for later drawing.
void drawSeal(Page& page, const std::string& date) {
  HPDF_Page p = page.raw();
  HPDF_Page_SetRGBStroke(p, 0.7f, 0.1f, 0.1f);
  HPDF_Page_SetRGBFill(p, 0.7f, 0.1f, 0.1f);
  HPDF_Page_SetLineWidth(p, 2);
  HPDF_Page_Circle(p, 480, 110, 45);
  HPDF_Page_Stroke(p);
  HPDF_Page_SetLineWidth(p, 0.5f);
  HPDF_Page_Circle(p, 480, 110, 40);
  HPDF_Page_Stroke(p);
  page.text(452, 112, "VALIDATED", 10, true);
  page.text(452, 99, date, 8);
  HPDF_Page_SetRGBFill(p, 0, 0, 0);
  HPDF_Page_SetRGBStroke(p, 0, 0, 0);
  HPDF_Page_SetLineWidth(p, 1);
}

void drawReport(Page& page, const Order& order, const std::vector<Result>& results,
                const ReportOptions& options, const std::string& printed) {
  // PDF y values grow upward; the A4 page set in renderReport is 842 points tall, so 800 is near
  // the top.
  float top = 800;
  // The logo is 44 points wide at x = 50, so the lab name starts at 50 + 44 + 10 = 104.
  float nameX = options.logo ? 104 : 50;
  if (options.logo) drawLogo(page, top);
  page.text(nameX, top - 8, kLabName, 16, true);
  page.text(nameX, top - 24, kLabAddress, 8);
  page.line(50, top - 46, 545);

  page.text(50, top - 74, "Laboratory report", 14, true);
  const Patient& p = order.patient;
  float y = top - 100;
  auto field = [&](const std::string& label, const std::string& value) {
    page.text(50, y, label, 10, true);
    page.text(160, y, value.empty() ? "-" : value);
    y -= 15;
  };
  field("Order number", order.orderno);
  field("Patient", p.name + " (" + p.id + ")");
  field("Date of birth", p.birthdate);
  // "F" and "M" are spelled out, empty stays empty and prints as "-", and any other value prints
  // as "unknown".
  field("Sex", p.sex == "F" ? "female" : p.sex == "M" ? "male" : p.sex.empty() ? "" : "unknown");
  field("Ordered", order.created);
  field("Printed", printed);

  y -= 15;
  const float columns[] = {50, 250, 330, 400, 490};
  const char* headings[] = {"Test", "Result", "Unit", "Reference", "Status"};
  for (int i = 0; i < 5; ++i) page.text(columns[i], y, headings[i], 10, true);
  page.line(50, y - 5, 545);
  y -= 20;
  for (const Result& r : results) {
    std::string values[] = {r.name + " (" + r.code + ")", r.value, r.unit, r.range, r.status};
    for (int i = 0; i < 5; ++i) page.text(columns[i], y, values[i]);
    y -= 16;
  }
  page.line(50, y + 8, 545);
  page.text(50, 60, "Results apply to the sample as received. Reference ranges are for adults.", 8);
  // The seal shows the first ten characters of the printed time.
  if (options.seal) drawSeal(page, printed.substr(0, 10));
}

}  // namespace

std::optional<std::string> renderReport(const Order& order, const std::vector<Result>& results,
                                        const ReportOptions& options, std::time_t printed) {
  bool failed = false;
  // The document is freed by HPDF_Free on every return.
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> pdf(
      HPDF_New(onError, &failed), HPDF_Free);
  if (!pdf) return std::nullopt;
  HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
  std::string title = "Laboratory report " + order.orderno;
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_TITLE, title.c_str());
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_AUTHOR, kLabName);

  HPDF_Page raw = HPDF_AddPage(pdf.get());
  if (!raw) return std::nullopt;
  HPDF_Page_SetSize(raw, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
  Page page(pdf.get(), raw);
  drawReport(page, order, results, options, localDateTime(printed));

  // The PDF is saved into libharu's memory stream, then copied out into a string sized to the
  // stream.
  if (failed || HPDF_SaveToStream(pdf.get()) != HPDF_OK) return std::nullopt;
  std::string bytes(HPDF_GetStreamSize(pdf.get()), '\0');
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
  // Rewinds the stream so the read starts at its first byte.
  HPDF_ResetStream(pdf.get());
  HPDF_STATUS read =
      HPDF_ReadFromStream(pdf.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  // HPDF_STREAM_EOF is accepted because reading the whole stream can end on it. The byte count
  // must still equal the full size.
  if (failed || (read != HPDF_OK && read != HPDF_STREAM_EOF) || size != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace labservice
