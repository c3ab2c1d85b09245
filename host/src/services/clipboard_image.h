// The clipboard's image written as a PNG file: the clipboard's "image/png" bytes unchanged when
// it offers them, else its image encoded as PNG. False when the clipboard holds no image, or
// the file cannot be written (no folder is created; an existing file is replaced).
#pragma once

#include <QString>

namespace parlivo::host {

bool saveClipboardImage(const QString& path);

}  // namespace parlivo::host
