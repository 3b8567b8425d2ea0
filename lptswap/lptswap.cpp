// lptswap: exchanges the base ports of LPT1 and LPT2 in the BIOS data area, so that output for
// one printer goes to the other's adapter. Running it again restores the order.

#include <cstdint>
#include <string>

#include "platform/bios_data.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "cli/cli.h"

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "lptswap",
                            "Usage: lptswap\n"
                            "Exchanges the port addresses of LPT1 and LPT2 in the BIOS data area;\n"
                            "run it again to put them back.\n");
    // Both words are read before anything is written, so that a missing or broken data area ends
    // the run with its reason and nothing else said.
    uint16_t lpt1 = 0, lpt2 = 0;
    std::string error;
    if (bios_data_read_word(BIOS_LPT1_OFFSET, lpt1, error) != 0 ||
        bios_data_read_word(BIOS_LPT2_OFFSET, lpt2, error) != 0)
        pc_setup_error(error);

    pc_put(PC_STDOUT, "\nDURVEX Printer Port Swap Utility\n");
    pc_put(PC_STDOUT, "\nLPT1 and LPT2 addresses swapped.\n");
    pc_flush(PC_STDOUT);

    if (bios_data_write_word(BIOS_LPT1_OFFSET, lpt2, error) != 0 ||
        bios_data_write_word(BIOS_LPT2_OFFSET, lpt1, error) != 0)
        pc_setup_error(error);
    return 0;
}
