/*
 * Opens Tesseract on the first call to get() and gives callers its C functions as a table, or null
 * when the library or one of the functions is absent. Callers must test for null before using any
 * entry.
 */
#include "services/tesseract_library.h"

#include "parlivo/log.h"
#include "shared/library_on_first_use.h"

namespace parlivo::host {
namespace {

// A function added to the table needs a line here as well, or its pointer stays null.
void resolve(on_first_use::Symbols& need, TesseractLibrary& lib) {
  need("TessBaseAPICreate", lib.create);
  need("TessBaseAPIDelete", lib.destroy);
  need("TessBaseAPIInit4", lib.init);
  need("TessBaseAPIEnd", lib.end);
  need("TessBaseAPISetImage", lib.setImage);
  need("TessBaseAPISetSourceResolution", lib.setSourceResolution);
  need("TessBaseAPIRecognize", lib.recognize);
  need("TessBaseAPIGetIterator", lib.iterator);
  need("TessBaseAPIClear", lib.clear);
  need("TessResultIteratorGetUTF8Text", lib.text);
  need("TessResultIteratorNext", lib.next);
  need("TessResultIteratorDelete", lib.deleteIterator);
  need("TessDeleteText", lib.deleteText);
}

void logFailure(on_first_use::Opened<TesseractLibrary>& opened) {
  // Tested first, so that an incomplete library gets its own message instead of an open error.
  if (opened.missing)
    logLine(QStringLiteral("[ocr] the Tesseract library lacks functions of its C interface"));
  else if (!opened.ok())
    logLine(QStringLiteral("[ocr] cannot open the Tesseract library: %1")
                .arg(QString::fromLocal8Bit(opened.error.c_str())));
}

}  // namespace

const TesseractLibrary* TesseractLibrary::get() {
  // The versioned name first, then the development link.
  static auto* lib =
      new on_first_use::Library<TesseractLibrary>({TESSERACT_SONAME, "libtesseract.so"}, resolve, logFailure);
  // Engines keep a reference to this table until their thread ends, so it must stay valid that
  // long; the holder is not deleted.
  const auto& opened = lib->get();
  return opened.ok() ? &opened.api : nullptr;
}

}  // namespace parlivo::host
