#include "kiv/launcher/instance/KivSingleApplication.h"

KivSingleApplication::KivSingleApplication(int& argc, char** argv, const QString& programName)
    : QApplication(argc, argv), m_instance(programName)
{
    connect(&m_instance, &KivSingleInstance::messageReceived, this, &KivSingleApplication::messageReceived);
}

KivSingleApplication::~KivSingleApplication() = default;
