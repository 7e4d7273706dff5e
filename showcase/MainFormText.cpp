// The filled description of TForm2, taken into the program as it was
// generated (the build passes its path as BRACKENFEL_FORM_FILE).

#include <string_view>

#include "MainForm.h"

#ifndef BRACKENFEL_FORM_FILE
#error "BRACKENFEL_FORM_FILE names the generated form description"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "brackenfel_form_text_begin:\n"
        ".incbin \"" BRACKENFEL_FORM_FILE "\"\n"
        "brackenfel_form_text_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char brackenfel_form_text_begin[];
extern "C" const char brackenfel_form_text_end[];

namespace Brackenfel {

std::string_view MainFormDescription() {
    return {brackenfel_form_text_begin, static_cast<std::size_t>(brackenfel_form_text_end - brackenfel_form_text_begin)};
}

}  // namespace Brackenfel
