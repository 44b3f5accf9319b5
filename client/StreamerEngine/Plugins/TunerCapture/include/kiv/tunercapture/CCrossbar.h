#pragma once
// The ways from the physical inputs of an analog card to its capture filter
// through one or more chained crossbars. Built once from the capture filter's
// analog video input pin: every video input that can reach that pin, through
// each crossbar on the way, is one routing; Routing(i) switches the whole
// chain (video, and the audio that belongs with it) to routing i, upstream
// crossbar first.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/CrossbarControl.h"

#include <cstddef>
#include <memory>
#include <vector>

/// One step of a routing through one crossbar.
struct CrossbarRouting {
    CrossbarRouting* left{nullptr};  ///< next step upstream, null at the physical input
    CrossbarRouting* right{nullptr}; ///< next step downstream, null next to the capture filter
    long videoInputIndex{0};
    long videoOutputIndex{0};
    long audioInputIndex{-1};
    long audioOutputIndex{-1};
    kiv::capture::CrossbarControl* crossbar{nullptr};
    kiv::capture::FilterRef crossbarFilter; ///< holds the crossbar while the routing is kept
    long inputPhysicalType{0};
    long outputPhysicalType{0};
    int depth{0};
};

class CCrossbar {
public:
    /// result: the search's result (E_FAIL when the pin is not fed by a
    /// crossbar); a failure leaves no routing.
    CCrossbar(kiv::capture::Pin* startingPin, HRESULT& result);
    ~CCrossbar();
    CCrossbar(const CCrossbar&) = delete;
    CCrossbar& operator=(const CCrossbar&) = delete;

    HRESULT getRoutingCount(int* count) const;
    /// The physical type of the routing's most upstream input.
    HRESULT getInputType(int index, int* physicalType) const;
    /// Its name ("Video Tuner", …), cut to size - 1 characters and ended.
    HRESULT getInputName(int index, wchar_t* buffer, int size) const;
    /// Switches every crossbar of the routing; the last video switch's result.
    HRESULT Routing(int index);
    HRESULT getCurrentRouting(int* index) const;

    /// The name of a physical connector type; "Unknown" for others.
    static const wchar_t* physicalTypeName(long physicalType);

private:
    HRESULT collectRoutings(kiv::capture::Pin* input, CrossbarRouting* step, int depth);
    HRESULT storeRouting(const CrossbarRouting* step);
    void clearRoutings();
    static kiv::capture::Pin* pinAtIndex(kiv::capture::BaseFilter& filter, long index, bool isInput);
    static long pinIndex(kiv::capture::BaseFilter& filter, const kiv::capture::Pin* pin, bool isInput);

    kiv::capture::Pin* m_startingPin;
    CrossbarRouting m_root;
    std::vector<std::unique_ptr<CrossbarRouting[]>> m_routings;
    std::vector<int> m_routingSizes;
    int m_current{0};
};
