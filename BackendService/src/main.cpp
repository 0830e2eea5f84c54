#include <BackendService/HttpServiceApp.h>
#include <BackendService/ProcessShell.h>
#include <Logger/SeverityLogger.h>

int main(int argc, char** argv)
{
    Common::EnableCoreDumps();
    int result = 1;
    {
        Common::HttpServiceApp app;
        result = app.Run(argc, argv);
        // The log file gets its closing mark before the backend is torn down.
        Common::SeverityLogger::RemoveAllSinks();
    }
    return result;
}
