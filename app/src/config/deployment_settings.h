// Settings of a deployment, given to the build (CMake cache variables) rather than written in
// the code: the built-in Tingwu credentials, the back-end's address and the product's web site.
// Each is empty when the build was given none.
#pragma once

#include <QString>

namespace parlivo::deployment {

QString tingwuAccessKeyId();
QString tingwuAccessKeySecret();
QString tingwuAppKey();
QString backendUrl();  // the back-end of the remote configuration and the credentials
QString websiteUrl();  // the site that serves "/update.json"; the greeting ends with it

}  // namespace parlivo::deployment
