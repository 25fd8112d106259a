#include "tools/pei-sim/task_status.h"

#include <cstdio>
#include <cstdlib>

namespace peisim {

namespace {
// The recorder that listens now, or none. Set and cleared by the recorder only.
TaskStatusRecorder* gListening = nullptr;
}  // namespace

TaskStatusRecorder::TaskStatusRecorder(std::vector<FunctionReturn>& sink) : sink_(sink) {
  if (gListening != nullptr) {
    std::fprintf(stderr, "pei-sim: two task-status recorders at once\n");
    std::abort();
  }
  gListening = this;
}

TaskStatusRecorder::~TaskStatusRecorder() {
  if (gListening == this) gListening = nullptr;
}

}  // namespace peisim

extern "C" void PeiSimTaskReturned(uint32_t function, uint32_t status) {
  if (peisim::gListening != nullptr) peisim::gListening->Returned(function, status);
}
