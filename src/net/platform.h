// The few operating-system calls that differ between platforms: the socket
// layer's start-up and clean-up (needed on Windows only), and error texts.
// Safe from any thread.
#ifndef TANDREL_NET_PLATFORM_H_
#define TANDREL_NET_PLATFORM_H_

#include <string>

namespace tandrel {

// Starts the socket layer. Returns 0, or the platform's failure value.
int socketLayerStartup();

// Undoes one socketLayerStartup().
void socketLayerCleanup();

// The system's text for an errno value.
std::string errorText(int errorNumber);

}  // namespace tandrel

#endif  // TANDREL_NET_PLATFORM_H_
