// The application's release of an entry point from COBOL: a CANCEL of the
// entry point's name, and oahoa_release_cobol with a space-padded name.
#pragma once

namespace oahoa::exports {

// Once a COBOL run-time is up in the process, gives it a cancel routine for
// every entry point, so that its CANCEL "OAHOAnn" releases that entry point.
// Cheap after the first call; does nothing in a process without one.
void offerCancelToCobol() noexcept;

}  // namespace oahoa::exports
