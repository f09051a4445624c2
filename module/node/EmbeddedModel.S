/* The embedded end-of-turn model, placed whole in read-only data at build
   time. VEYRA_EMBEDDED_MODEL_FILE names the model file (a quoted path). */
#if defined(_WIN32)
    /* PE: .rdata is mapped read-only; a DLL exports only what it names. */
    .section .rdata,"dr"
#else
    .section .rodata
#endif
    .balign 64
    .globl kEmbeddedModelData
#if defined(__ELF__)
    .hidden kEmbeddedModelData
    .type kEmbeddedModelData, @object
#endif
kEmbeddedModelData:
    .incbin VEYRA_EMBEDDED_MODEL_FILE
#if defined(__ELF__)
    .size kEmbeddedModelData, . - kEmbeddedModelData

    .section .note.GNU-stack,"",@progbits
#endif
