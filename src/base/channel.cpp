/*
 * Defines the errors reported for closed queues and untaken offers.
 */
#include "base/channel.h"

namespace ostrel::base {

const Error ErrClosed("closed");
const Error ErrNotTaken("not taken in time");

}  // namespace ostrel::base
