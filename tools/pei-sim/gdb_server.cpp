#include "tools/pei-sim/gdb_server.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "sim/gdb/session.h"
#include "sim/gdb/transport.h"
#include "tools/pei-sim/cli.h"

namespace peisim {

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

// "add-symbol-file TWIN TEXT -s .data DATA": the twin's symbols at the
// addresses of the shipped image's sections in this boot (the twin's own
// sections lie elsewhere in its file; its code is the shipped code).
std::string SymbolCommand(const sim::LoadedImage& image, const std::filesystem::path& imageDir) {
  const std::filesystem::path twin = imageDir / (image.name + ".debug.efi");
  std::string line = "add-symbol-file " + twin.string() + " " + Hex(image.code.empty() ? image.base : image.code.front().first);
  if (image.dataEnd > image.dataBegin) line += " -s .data " + Hex(image.dataBegin);
  if (!std::filesystem::exists(twin)) line += "    # missing: the target build writes the twin beside the image";
  return line;
}

}  // namespace

int ServeGdb(BootRun& run, uint16_t port, std::ostream& err, std::function<int()> boot) {
  std::optional<sim::gdb::Listener> listener;
  try {
    listener.emplace(sim::gdb::Listener::Open("127.0.0.1", port));
  } catch (const sim::gdb::TransportError& e) {
    err << "pei-sim: --gdb " << port << ": " << e.what() << "\n";
    return kExitUsage;
  }
  sim::DebugTarget& target = run.Debugger();
  target.Start([&boot] { return static_cast<uint8_t>(boot()); });
  const sim::ImageEngine& images = *run.boot().images();
  const std::string address = "127.0.0.1:" + std::to_string(listener->Port());
  err << "pei-sim: gdb server on " << address << "; the boot waits at "
      << Hex(target.ReadRegisters()[static_cast<size_t>(sim::gdb::Register::kEip)]) << ", the first instruction the images run\n"
      << "pei-sim: in gdb (the images' symbols from their debug twins, where this boot placed them; frames from "
         "the engine):\n"
      << "  target remote " << address << "\n"
      << "  " << SymbolCommand(images.Router(), run.engine().imageDir) << "\n"
      << "  " << SymbolCommand(images.Module(), run.engine().imageDir) << "\n"
      << "  source " << PEI_GDB_FRAMES_SCRIPT << "\n";
  err.flush();
  std::optional<sim::gdb::Connection> connection = listener->Accept(std::nullopt);
  if (!connection) {
    err << "pei-sim: no debugger connected; the boot runs on to its end without one\n";
    return target.RunOn();
  }
  sim::gdb::Session session(*connection, target);
  const sim::gdb::SessionEnd end = session.Serve();
  switch (end.kind) {
    case sim::gdb::SessionEnd::Kind::kTargetExited:
      return target.RunOn();
    case sim::gdb::SessionEnd::Kind::kKilled:
      err << "pei-sim: " << end.detail << ": the boot stops here\n";
      return target.Kill();
    case sim::gdb::SessionEnd::Kind::kDetached:
    case sim::gdb::SessionEnd::Kind::kConnectionLost:
    case sim::gdb::SessionEnd::Kind::kIdle:
      break;
  }
  err << "pei-sim: " << end.detail << "; the boot runs on to its end without the debugger\n";
  return target.RunOn();
}

}  // namespace peisim
