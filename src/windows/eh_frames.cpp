// The Windows plug-in carries its own copy of the compiler's runtime, and with it its own
// exception unwinder. When the host process has loaded the shared runtime (libgcc_s_dw2-1.dll),
// the start-up code hands the plug-in's unwind tables to that shared unwinder instead, and an
// exception thrown and caught inside the plug-in then finds no handler and ends the host. So the
// plug-in also hands its tables to its own unwinder, and takes them back when it is unloaded.
#include <windows.h>

#include <cstdint>

extern "C" {
void __register_frame_info(const void *begin, void *object);
void *__deregister_frame_info(const void *begin);
extern IMAGE_DOS_HEADER __ImageBase;
}

namespace {

struct EhBases {
  void *tbase, *dbase, *func;
};
using FindFde = const void *(*)(void *pc, EhBases *bases);

// Room for the unwinder's bookkeeping of one module (its struct object is six pointers).
alignas(void *) unsigned char unwindObject[16 * sizeof(void *)];
const void *unwindTables = nullptr;

// The start of the section of this module that holds an address, null = none.
const void *sectionHolding(const void *address) {
  const auto *base = reinterpret_cast<const unsigned char *>(&__ImageBase);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + __ImageBase.e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
    if (at >= start && at < start + section->Misc.VirtualSize) {
      return reinterpret_cast<const void *>(start);
    }
  }
  return nullptr;
}

struct OwnUnwindTables {
  OwnUnwindTables() {
    HMODULE shared = GetModuleHandleA("libgcc_s_dw2-1.dll");
    if (shared == nullptr) {
      return; // the start-up code registered the tables with this module's own unwinder
    }
    // The shared unwinder knows where this module's tables are: the section that holds the
    // entry of one of its functions is the whole table.
    const auto find = reinterpret_cast<FindFde>(
        reinterpret_cast<void *>(GetProcAddress(shared, "_Unwind_Find_FDE")));
    if (find == nullptr) {
      return;
    }
    EhBases bases{};
    const void *entry = find(reinterpret_cast<void *>(&sectionHolding), &bases);
    unwindTables = entry != nullptr ? sectionHolding(entry) : nullptr;
    if (unwindTables != nullptr) {
      __register_frame_info(unwindTables, unwindObject);
    }
  }
  ~OwnUnwindTables() {
    if (unwindTables != nullptr) {
      __deregister_frame_info(unwindTables);
    }
  }
};

const OwnUnwindTables ownUnwindTables;

} // namespace
