# Frames of the shipped images for gdb, from the simulator's image engine.
#
#   (gdb) source tools/gdb/pei_frames.py
#
# The images carry no call-frame information (this target emits none) and
# much of their code keeps no frame pointer, so gdb cannot find a caller
# by itself. The engine keeps a shadow of the call stack while it runs
# them: each CALL and RET of the images, their calls into the host (PEI
# services, PPIs of the harness) and the host's calls back into them.
# "monitor frames" prints it, innermost first, one record a line:
#
#   KIND FUNCTION ENTRY_SP RETURN_TO EBX ESI EDI EBP [NAME]
#
# KIND is "image" (a call inside the images), "host" (an image's call into
# a host function) or "from-host" (the host's call into an image, which
# returns to the engine's trap). ENTRY_SP is where the return address
# lies; EBX ESI EDI EBP are the registers a callee keeps, as the caller
# had them at the call.
#
# For each frame this unwinder gives gdb its caller: the return address as
# the caller's pc, the stack pointer past it, and the kept registers. A
# frame the host called from an image's call into the host has that image
# code as its caller (the host function itself is not shown); a frame the
# boot called directly is the outermost. Read once per stop (at frame 0).

import gdb
from gdb.unwinder import Unwinder, register_unwinder


class _FrameId:
    # gdb takes the two as values: the frame's stack address (its caller's
    # stack pointer) and the function's start.
    def __init__(self, sp, pc):
        self.sp = gdb.Value(sp)
        self.pc = gdb.Value(pc)


class _Record:
    def __init__(self, fields):
        self.kind = fields[0]
        (self.function, self.entry_sp, self.return_to, self.ebx, self.esi, self.edi, self.ebp) = (
            int(f, 16) for f in fields[1:8])
        self.name = fields[8] if len(fields) > 8 else ""


def read_frames():
    """The engine's shadow call stack, innermost first."""
    text = gdb.execute("monitor frames", to_string=True)
    records = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0] in ("image", "host", "from-host"):
            records.append(_Record(fields))
    return records


class PeiFrames(Unwinder):
    def __init__(self):
        super().__init__("pei-sim image frames")
        self.records = []

    def __call__(self, pending_frame):
        if pending_frame.level() == 0:
            try:
                self.records = read_frames()
            except gdb.error:
                self.records = []
        sp = int(pending_frame.read_register("esp"))
        # The frame's own record: the innermost call whose return address
        # lies at or above its stack pointer.
        index = next((i for i, r in enumerate(self.records) if r.kind != "host" and r.entry_sp >= sp), None)
        if index is None:
            return None
        record = self.records[index]
        info = pending_frame.create_unwind_info(_FrameId(record.entry_sp + 4, record.function))
        caller = record
        if record.kind == "from-host":
            # Called by the host: its caller is the image code that called
            # into the host, if any; else the boot itself, outermost.
            outer = self.records[index + 1] if index + 1 < len(self.records) else None
            if outer is None or outer.kind != "host":
                return info
            caller = outer
        pointer = pending_frame.read_register("esp").type
        code = pending_frame.read_register("eip").type
        info.add_saved_register("eip", gdb.Value(caller.return_to).cast(code))
        info.add_saved_register("esp", gdb.Value(caller.entry_sp + 4).cast(pointer))
        info.add_saved_register("ebp", gdb.Value(caller.ebp).cast(pointer))
        for name in ("ebx", "esi", "edi"):
            info.add_saved_register(name, gdb.Value(getattr(caller, name)).cast(pending_frame.read_register(name).type))
        return info


register_unwinder(None, PeiFrames(), replace=True)
