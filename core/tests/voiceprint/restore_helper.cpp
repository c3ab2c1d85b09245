// Restores a voiceprint backup into the store of this process's HOME through the C bridge and
// writes the store's own backup afterwards: restore_helper BACKUP_IN BACKUP_OUT. Prints the
// import's count; exits non-zero on any failure.
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/abi_client.h"

int main(int argc, char** argv) {
  using orvelle::test::Core;
  using orvelle::test::json;
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Core& core = Core::get();
  auto imported = core.call("api::diarize::import_voiceprints", json::array({text.str()}));
  if (!imported.ok) {
    std::cerr << imported.text << "\n";
    return 1;
  }
  auto exported = core.call("api::diarize::export_voiceprints");
  if (!exported.ok) return 1;
  std::ofstream(argv[2], std::ios::binary) << exported.value().get<std::string>();
  std::cout << imported.text << "\n";
  return 0;
}
