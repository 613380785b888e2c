// Placeholder until the converter lands: writes a blank 13-row image.
#include <fstream>
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::ofstream out(argv[3], std::ios::binary);
  const unsigned char header[7] = {0xFD, 0x00, 0xB8, 0, 0, 0x20, 0x08};
  out.write(reinterpret_cast<const char*>(header), 7);
  for (int i = 0; i < 1040; ++i) out.put(' ').put(7);
  return 0;
}
