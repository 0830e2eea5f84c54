#pragma once

// The layer's services (INTALServices.h) as the running backend holds them:
// each call looks the service up through the process-wide backend accessors
// (Common/BackendInstance.h), so it throws "No instance." before the backend
// is built and after it has gone, as the accessors do. A backend without the
// service throws "No device manager.", "No subscription manager.", "No
// project manager." or "No device layer.". The server's loader
// (NTALComponentLoader) builds the layer with it; nothing else in the layer
// reaches the backend.

#include <NTAL/Base/INTALServices.h>

#include <memory>

namespace NTAL
{
std::shared_ptr<INTALServices> MakeBackendServices();
} // namespace NTAL
