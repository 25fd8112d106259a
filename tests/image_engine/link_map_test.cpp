// The linker's maps as the engine reads them: the public and static
// symbols of NAME.map at the load address, by their source names, and the
// code chunks of NAME.lldmap, leaving out every other line of both maps.
// The lines are the shape lld-link writes for the shipped images.
#include "sim/image/link_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace image_engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr uint32_t kBase = 0x00800000;

// A folder of this test program's own under the build tree, removed after.
class LinkMapFiles : public ::testing::Test {
 protected:
  LinkMapFiles()
      : folder_(std::filesystem::path(PEI_IMAGE_ENGINE_TEST_DIR) / ("link_map." + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~LinkMapFiles() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = folder_ / name;
    std::ofstream(file) << text;
    return file;
  }

  std::filesystem::path folder_;
};

TEST_F(LinkMapFiles, SymbolsAreTheRvasAtTheBaseByTheirSourceNamesInAddressOrder) {
  const std::filesystem::path map = Write("DKelInitPei.map",
                                          " DKelInitPei\n"
                                          "\n"
                                          " Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)\n"
                                          "\n"
                                          " Preferred load address is 0000000000000000\n"
                                          "\n"
                                          " Start         Length     Name                   Class\n"
                                          " 0001:00000000 00001017H .text                   CODE\n"
                                          " 0002:00000000 00000004H .data                   DATA\n"
                                          "\n"
                                          "  Address         Publics by Value              Rva+Base               Lib:Object\n"
                                          "\n"
                                          " 0001:0000018b       _DKelInitPeiEntry          0000000000000373     "
                                          "DKelInitPei.efi.lto.obj\n"
                                          " 0001:00000fe0       __aulldiv                  00000000000011c8     "
                                          "libpei_runtime:divide64.S.obj\n"
                                          "\n"
                                          " entry point at         0001:0000018b\n"
                                          "\n"
                                          " Static symbols\n"
                                          "\n"
                                          " 0001:00000000       _DKelOnTrigger             00000000000001e8     "
                                          "DKelInitPei.efi.lto.obj\n"
                                          " 0001:0000016e       ?DKelLocateConfig@@YAPAUDKelConfig@@XZ 0000000000000356     "
                                          "DKelInitPei.efi.lto.obj\n"
                                          " 0001:00001150       _DKelTaskTable             0000000000001338     "
                                          "DKelInitPei.efi.lto.obj\n"
                                          " 0002:00000000       _ChipsetSeriesCache        00000000000017ac     "
                                          "DKelInitPei.efi.lto.obj\n");
  const auto symbols = sim::ReadLinkMapSymbols(map, kBase);
  ASSERT_TRUE(symbols.has_value());
  EXPECT_THAT(*symbols, ElementsAre(Pair(0x008001E8, "DKelOnTrigger"), Pair(0x00800356, "DKelLocateConfig"),
                                    Pair(0x00800373, "DKelInitPeiEntry"), Pair(0x008011C8, "_aulldiv"),
                                    Pair(0x00801338, "DKelTaskTable"), Pair(0x008017AC, "ChipsetSeriesCache")));
}

TEST_F(LinkMapFiles, CodeChunksAreTheInputSectionsOfCodeThatHoldBytes) {
  const std::filesystem::path lldmap = Write("DKelInitPei.lldmap",
                                             "Address  Size     Align Out     In      Symbol\n"
                                             "000001e8 000015c4  4096 .text\n"
                                             "000001e8 00000000     4         DKelInitPei.efi.lto.obj:(.text)\n"
                                             "000001e8 000000d1     1         DKelInitPei.efi.lto.obj:(.text)\n"
                                             "000001e8 00000000     0                 _DKelOnTrigger\n"
                                             "000002b9 0000009d     1         DKelInitPei.efi.lto.obj:(.text)\n"
                                             "00000356 00000000     0                 struct DKelConfig * __cdecl "
                                             "DKelLocateConfig(void)\n"
                                             "00001200 00000010     4         DKelInitPei.efi.lto.obj:(.rdata)\n");
  EXPECT_THAT(sim::ReadCodeChunks(lldmap, kBase),
              ElementsAre(Pair(0x008001E8, 0x008002B9), Pair(0x008002B9, 0x00800356)));
}

TEST_F(LinkMapFiles, AMissingMapIsNoSymbolsAndAMissingLldMapNoChunks) {
  EXPECT_EQ(sim::ReadLinkMapSymbols(folder_ / "RscRouterPei.map", kBase), std::nullopt);
  EXPECT_TRUE(sim::ReadCodeChunks(folder_ / "RscRouterPei.lldmap", kBase).empty());
}

}  // namespace
}  // namespace image_engine_test
