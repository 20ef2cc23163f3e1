// Shared parts of the command-line tools, one header per concern:
// the command line (dispatch.h), failure messages (errors.h), PIN input
// (pin.h), text conversion for display and JSON (text.h), standard output
// and JSON (output.h), files (file_io.h), the progress line (progress.h)
// and certificates as text (cert_text.h).
#ifndef VORPIN_TOOLS_CLI_H
#define VORPIN_TOOLS_CLI_H

#include "cert_text.h"
#include "dispatch.h"
#include "errors.h"
#include "file_io.h"
#include "output.h"
#include "pin.h"
#include "progress.h"
#include "text.h"

#endif  // VORPIN_TOOLS_CLI_H
