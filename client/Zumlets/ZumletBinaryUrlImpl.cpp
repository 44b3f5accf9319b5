/*
 * Rebuilds the URL text from scheme, widget id, path and parameters.
 */
#include "kiv/zumlet/ZumletBinaryUrlImpl.h"

namespace kiv::zumlet {

void ZumletBinaryUrlImpl::rebuild()
{
    m_text = std::string(kZumletBinaryScheme) + m_zumletId + "/" + buildZumletUrl(m_path, m_parameters);
}

} // namespace kiv::zumlet
