/*
 * Gives gdb a fixed XML description of the i386 registers and answers how many bytes a register
 * number takes in it. The session sends the text in pieces on request, and uses the sizes to fill
 * the 'g' and 'p' replies for registers the target lacks. Text and sizes must agree register by
 * register, or gdb would cut the 'g' reply at the wrong places. By these sizes a full reply is
 * 16*4 + 8*10 + 8*4 = 176 bytes, or 352 hex digits.
 */
#include "sim/gdb/i386_description.h"

#include "sim/gdb/target.h"

namespace sim::gdb {

// Register names, types and order are those gdb's i386 core feature
// expects (its register numbers 0..15 follow the order here, which is the
// order of sim::gdb::Register). gdb takes the core feature only with the
// x87 registers in it; the server reports them as unavailable.
std::string_view TargetDescription() {
  // The view refers to a string literal, so it stays valid for the whole run and offsets into it
  // mean the same from one call to the next. The XML declaration has to be the first bytes of the
  // document, hence no line break after the opening parenthesis. Only eax carries a regnum; gdb
  // numbers the others by counting on, so inserting or moving a reg line renumbers those after it.
  return R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>i386</architecture>
  <feature name="org.gnu.gdb.i386.core">
    <flags id="i386_eflags" size="4">
      <field name="CF" start="0" end="0"/>
      <field name="" start="1" end="1"/>
      <field name="PF" start="2" end="2"/>
      <field name="AF" start="4" end="4"/>
      <field name="ZF" start="6" end="6"/>
      <field name="SF" start="7" end="7"/>
      <field name="TF" start="8" end="8"/>
      <field name="IF" start="9" end="9"/>
      <field name="DF" start="10" end="10"/>
      <field name="OF" start="11" end="11"/>
      <field name="NT" start="14" end="14"/>
      <field name="RF" start="16" end="16"/>
      <field name="VM" start="17" end="17"/>
      <field name="AC" start="18" end="18"/>
      <field name="VIF" start="19" end="19"/>
      <field name="VIP" start="20" end="20"/>
      <field name="ID" start="21" end="21"/>
    </flags>
    <reg name="eax" bitsize="32" type="int32" regnum="0"/>
    <reg name="ecx" bitsize="32" type="int32"/>
    <reg name="edx" bitsize="32" type="int32"/>
    <reg name="ebx" bitsize="32" type="int32"/>
    <reg name="esp" bitsize="32" type="data_ptr"/>
    <reg name="ebp" bitsize="32" type="data_ptr"/>
    <reg name="esi" bitsize="32" type="int32"/>
    <reg name="edi" bitsize="32" type="int32"/>
    <reg name="eip" bitsize="32" type="code_ptr"/>
    <reg name="eflags" bitsize="32" type="i386_eflags"/>
    <reg name="cs" bitsize="32" type="int32"/>
    <reg name="ss" bitsize="32" type="int32"/>
    <reg name="ds" bitsize="32" type="int32"/>
    <reg name="es" bitsize="32" type="int32"/>
    <reg name="fs" bitsize="32" type="int32"/>
    <reg name="gs" bitsize="32" type="int32"/>
    <reg name="st0" bitsize="80" type="i387_ext"/>
    <reg name="st1" bitsize="80" type="i387_ext"/>
    <reg name="st2" bitsize="80" type="i387_ext"/>
    <reg name="st3" bitsize="80" type="i387_ext"/>
    <reg name="st4" bitsize="80" type="i387_ext"/>
    <reg name="st5" bitsize="80" type="i387_ext"/>
    <reg name="st6" bitsize="80" type="i387_ext"/>
    <reg name="st7" bitsize="80" type="i387_ext"/>
    <reg name="fctrl" bitsize="32" type="int" group="float"/>
    <reg name="fstat" bitsize="32" type="int" group="float"/>
    <reg name="ftag" bitsize="32" type="int" group="float"/>
    <reg name="fiseg" bitsize="32" type="int" group="float"/>
    <reg name="fioff" bitsize="32" type="int" group="float"/>
    <reg name="foseg" bitsize="32" type="int" group="float"/>
    <reg name="fooff" bitsize="32" type="int" group="float"/>
    <reg name="fop" bitsize="32" type="int" group="float"/>
  </feature>
</target>
)";
}

namespace {
// Has to match the place of st0 in the description: sixteen registers precede it, numbered 0 to
// 15.
constexpr uint32_t kX87StackBase = 16;
constexpr uint32_t kX87StackCount = 8;
constexpr size_t kX87StackBytes = 10;  // 80-bit extended precision
}  // namespace

std::optional<size_t> DescribedRegisterSize(uint32_t number) {
  // The ranges are tested in ascending order, each test relying on the one before: 15 gives 4, 16
  // and 23 give 10, 24 and 31 give 4, 32 gives nullopt.
  if (number < kRegisterCount) return 4;
  if (number < kX87StackBase + kX87StackCount) return kX87StackBytes;
  if (number < kDescribedRegisterCount) return 4;
  return std::nullopt;
}

}  // namespace sim::gdb
