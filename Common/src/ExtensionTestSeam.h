#pragma once

// A seam of the test build for the end-to-end tests, which can fail an
// extension's initialization only through the program: built with the tests
// (TOLVO_TEST_SEAMS), each extension the server loads is wrapped so that the
// initializations named by the environment variable
// TOLVO_TEST_FAILING_INITIALIZATIONS (numbers separated by commas, counting
// every extension's Initialize in the process from 1) fail before they start,
// with Common::IExtension::ExtensionInitializationException "Initialization
// failed on purpose (test seam).". Otherwise, and in every other build, the
// extension is handed back as it is.
//
// The count is atomic; the wrapper forwards every call on the caller's
// thread and adds no lock.

#include <memory>

namespace Common
{
class IExtension;

std::shared_ptr<IExtension> WithTestSeam(std::shared_ptr<IExtension> extension);
} // namespace Common
