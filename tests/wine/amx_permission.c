/* Preloaded into Wine's processes on CPUs with AMX. Linux hands out the AMX
   tile state only to a process that asks for it (arch_prctl), which Windows
   code never does: without this, ONNX Runtime's AMX kernels die of an illegal
   instruction under Wine. Real Windows needs nothing of the kind. */
#include <sys/syscall.h>
#include <unistd.h>

enum { kArchRequestXcompPermission = 0x1023, kXfeatureTileData = 18 };

__attribute__((constructor)) static void requestAmxPermission(void) {
    /* Fails harmlessly on kernels or CPUs without AMX. */
    syscall(SYS_arch_prctl, kArchRequestXcompPermission, kXfeatureTileData);
}
