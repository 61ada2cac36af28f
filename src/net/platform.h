// The few operating-system calls that differ between platforms: the socket
// layer's start-up and clean-up (needed on Windows only), and error texts.
// Safe from any thread.
#ifndef TANDREL_NET_PLATFORM_H_
#define TANDREL_NET_PLATFORM_H_

#include <cstddef>
#include <string>

namespace tandrel {

// Starts the socket layer. Returns 0, or the platform's failure value.
int socketLayerStartup();

// Undoes one socketLayerStartup().
void socketLayerCleanup();

// Tells the system that `size` bytes at `data`, not yet written, will be
// filled whole: large buffers are then backed by large pages, which saves
// most of the cost of faulting in a 50 MB answer page by page. Small buffers
// are left alone. Only a hint; nothing changes if the system declines.
void adviseLargeBuffer(void* data, size_t size);

// The system's text for an errno value.
std::string errorText(int errorNumber);

}  // namespace tandrel

#endif  // TANDREL_NET_PLATFORM_H_
