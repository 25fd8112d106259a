// The status each task handler returned, as the dispatcher saw it.
//
// Neither engine's frames carry return values, so each engine records them
// its own way: on the native engine the seven handlers are wrapped at link
// time (task_wrappers.cpp), and the task table the dispatcher walks then
// holds the wrappers, which pass each status on here; the image engine
// reports what a returning function left in EAX. One recorder listens at a
// time, for the length of one boot.
#pragma once

#include <cstdint>
#include <vector>

namespace peisim {

// A function that returned, with its result, in the order they returned.
struct FunctionReturn {
  uint32_t function = 0;  // the address its frames report
  uint32_t status = 0;
};

// Passes the native engine's task returns to `sink` while it lives.
class TaskStatusRecorder {
 public:
  explicit TaskStatusRecorder(std::vector<FunctionReturn>& sink);
  ~TaskStatusRecorder();
  TaskStatusRecorder(const TaskStatusRecorder&) = delete;
  TaskStatusRecorder& operator=(const TaskStatusRecorder&) = delete;

  void Returned(uint32_t function, uint32_t status) { sink_.push_back(FunctionReturn{function, status}); }

 private:
  std::vector<FunctionReturn>& sink_;
};

}  // namespace peisim
