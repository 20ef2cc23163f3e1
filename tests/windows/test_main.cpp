// main of the Windows test programs. The folder that VORPIN_TEST_MODULE_DIR
// names (a Unix path, as CTest passes it under Wine, or a Windows path) is
// added to the DLL search path first, as a host adds the folder of its card
// module: the card library loads "aetpkss1.dll" from the program's folder,
// the system folder and such added folders only.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("VORPIN_TEST_MODULE_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string path = dir;
    if (path[0] == '/') path = "Z:" + path;  // Wine's drive for the Unix root
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    std::wstring wide(path.begin(), path.end());
    if (AddDllDirectory(wide.c_str()) == nullptr) {
      std::fprintf(stderr, "cannot add %s to the DLL search path\n", path.c_str());
      return 2;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
