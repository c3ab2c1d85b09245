/*
 * Names sample formats and gates which ones capture takes; the gate puts the name into its error
 * text.
 */
#include "audio/device.h"

namespace orvelle::audio {

std::string_view format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::F64:
      return "f64";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

Status check_capture_format(SampleFormat f) {
  if (f == SampleFormat::I16 || f == SampleFormat::U16 || f == SampleFormat::F32) return {};
  // The copy to a string is needed: + cannot join a literal and a string_view.
  return Error("unsupported sample format: " + std::string(format_name(f)));
}

}  // namespace orvelle::audio
