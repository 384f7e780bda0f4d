// The page module's bytes, inside the executable. TOVRANE_PAGES_MODULE_FILE names the built
// module; the build recompiles this file whenever the module changes.
#ifndef TOVRANE_PAGES_MODULE_FILE
#error "TOVRANE_PAGES_MODULE_FILE must name the page module to embed"
#endif

__asm__(
    "  .section .rodata.tovrane_pages,\"a\",@progbits\n"
    "  .balign 4096\n"
    "  .globl tovrane_pages_module\n"
    "  .type tovrane_pages_module, @object\n"
    "tovrane_pages_module:\n"
    "  .incbin \"" TOVRANE_PAGES_MODULE_FILE "\"\n"
    "  .globl tovrane_pages_module_end\n"
    "  .type tovrane_pages_module_end, @object\n"
    "tovrane_pages_module_end:\n"
    "  .byte 0\n"
    "  .previous\n");
