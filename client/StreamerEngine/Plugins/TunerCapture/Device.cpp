/*
 * Releases a device's capture graph builder before its filter graph.
 */
#include "kiv/tunercapture/Device.h"

Device::~Device()
{
    m_captureGraphBuilder.reset();
    m_filterGraph.reset();
}
