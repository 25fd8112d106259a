// Which rows of the task table the dispatcher calls on a finished boot, and
// for a row that is not called, or is called but leaves every controller
// without its work, why: the module's decisions (controller_init/
// task_guards.h), read from the facts of the boot as the module saw them.
// Nothing here looks at what the hardware did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller_init/config.h"
#include "sim/pei_core.h"

namespace peisim {

// The dispatcher's GetBootMode call and what it gave the module.
struct BootModeRead {
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t mode = 0;
};

// The facts of a finished boot the module's decisions depend on.
struct TaskFacts {
  // nullopt: the dispatcher made no GetBootMode call (it did not run).
  std::optional<BootModeRead> read;
  uint32_t scenarioMode = 0;  // the boot's own mode
  std::optional<DKelConfig> record;  // at end of PEI; nullopt: none was published
  bool setupRead = true;  // the module read the "Setup" variable into the record
  uint8_t cmosFlags = 0;
  std::optional<uint8_t> policyByte;  // nullopt: no policy block was found
  // Rows that ran, in order, with the status each returned (when known).
  std::vector<std::pair<int, std::optional<EFI_STATUS>>> ran;
};

struct TaskRowReason {
  int row = 0;
  std::string name;
  bool selected = false;  // the dispatcher calls it on this boot
  std::string why;  // empty: it is called and does its work for some controller
};

struct TaskReasons {
  std::optional<BootModeRead> read;
  // The mode whose bit names the rows: the module's read, or the boot's own
  // mode when the dispatcher made none.
  uint32_t mode = 0;
  std::vector<int> modeRows;  // the rows that mode's bit selects
  std::vector<TaskRowReason> rows;  // every row of the table
  const TaskRowReason* Row(int row) const;
};

TaskReasons ExplainTasks(const TaskFacts& facts);

// The dispatcher's GetBootMode in a boot's call log. At end of PEI the
// module asks once to build its HOB (that callback comes first in its
// notification list), then, when the dispatcher runs, once in the
// dispatcher before any task: so it is the second call from `endOfPeiPs`
// on. An answer the fault plan made up gives the value it wrote; otherwise
// the core's mode.
std::optional<BootModeRead> DispatcherBootModeRead(const std::vector<sim::ServiceCall>& log, uint64_t endOfPeiPs,
                                                   uint32_t coreMode);

}  // namespace peisim
