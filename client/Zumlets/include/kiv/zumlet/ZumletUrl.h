#pragma once
// The URL of a request inside one widget: a path and named parameters. Plug-in
// widgets use these interfaces across the library boundary, so the order of
// the virtual operations is fixed; new ones only go at the end.

namespace kiv::zumlet {

class ZumletUrl {
public:
    virtual const char* getPath() = 0;
    /// Null when the name is absent.
    virtual const char* getParameter(const char* name) = 0;
    virtual const char* toString() = 0;
    virtual void setPath(const char* path) = 0;
    /// Adds or replaces the parameter and rebuilds the text.
    virtual void setParameter(const char* name, const char* value) = 0;
    /// Makes the text from the path and the parameters (in name order).
    virtual void rebuild() = 0;
    /// Last, so the slots above keep their places: a widget may delete the
    /// URLs its factory made for it.
    virtual ~ZumletUrl() = default;
};

/// A link to a widget's binary content: "zumletBinary://" + widget id + "/" +
/// the URL's own text.
class ZumletBinaryUrl : public ZumletUrl {};

} // namespace kiv::zumlet
