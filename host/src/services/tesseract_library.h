// Tesseract's C interface, opened on the first text recognition rather than with the program:
// the library and its image codecs cost several megabytes of memory and some start-up time,
// and most sessions never recognise text.
#pragma once

#include <tesseract/capi.h>

namespace parlivo::host {

struct TesseractLibrary {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit4) init = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPISetImage) setImage = nullptr;
  decltype(&TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetIterator) iterator = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
  decltype(&TessDeleteText) deleteText = nullptr;

  // The library, loaded once for the process (thread-safe); null when it cannot be opened.
  static const TesseractLibrary* get();
};

}  // namespace parlivo::host
