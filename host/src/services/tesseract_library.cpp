#include "services/tesseract_library.h"

#include <dlfcn.h>

#include <mutex>

#include "parlivo/log.h"
#include "services/library_symbols.h"

namespace parlivo::host {
namespace {

const TesseractLibrary* load() {
  void* handle = nullptr;
  for (const char* name : {TESSERACT_SONAME, "libtesseract.so"}) {
    handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
  }
  if (!handle) {
    const char* err = ::dlerror();
    logLine(QStringLiteral("[ocr] cannot open the Tesseract library: %1").arg(QString::fromLocal8Bit(err ? err : "")));
    return nullptr;
  }
  static TesseractLibrary lib;
  const bool ok = resolve(handle, "TessBaseAPICreate", lib.create) &&
                  resolve(handle, "TessBaseAPIDelete", lib.destroy) && resolve(handle, "TessBaseAPIInit4", lib.init) &&
                  resolve(handle, "TessBaseAPIEnd", lib.end) && resolve(handle, "TessBaseAPISetImage", lib.setImage) &&
                  resolve(handle, "TessBaseAPISetSourceResolution", lib.setSourceResolution) &&
                  resolve(handle, "TessBaseAPIRecognize", lib.recognize) &&
                  resolve(handle, "TessBaseAPIGetIterator", lib.iterator) &&
                  resolve(handle, "TessBaseAPIClear", lib.clear) &&
                  resolve(handle, "TessResultIteratorGetUTF8Text", lib.text) &&
                  resolve(handle, "TessResultIteratorNext", lib.next) &&
                  resolve(handle, "TessResultIteratorDelete", lib.deleteIterator) &&
                  resolve(handle, "TessDeleteText", lib.deleteText);
  if (!ok) {
    logLine(QStringLiteral("[ocr] the Tesseract library lacks functions of its C interface"));
    return nullptr;  // the handle stays open: nothing else would use it
  }
  return &lib;
}

}  // namespace

const TesseractLibrary* TesseractLibrary::get() {
  static std::once_flag once;
  static const TesseractLibrary* lib = nullptr;
  std::call_once(once, [] { lib = load(); });
  return lib;
}

}  // namespace parlivo::host
