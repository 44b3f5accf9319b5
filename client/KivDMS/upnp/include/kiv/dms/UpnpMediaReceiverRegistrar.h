#pragma once
// X_MS_MediaReceiverRegistrar:1: every receiver is authorised and
// validated, every registration accepted without content, and every
// subscription accepted with the four update counters at 0.

#include "kiv/dms/UpnpService.h"

class UpnpMediaReceiverRegistrar : public UpnpService {
public:
    UpnpMediaReceiverRegistrar();

    bool acceptSubscription(const UpnpSubscriptionRequest* request) override;
    std::map<std::string, std::string> getEventedVariables() override;

    /// Result 1, typed "int" by the Microsoft datatype attributes.
    void onIsAuthorized(UpnpActionRequest* request);
    void onRegisterDevice(UpnpActionRequest* request);
    void onIsValidated(UpnpActionRequest* request);

private:
    void answerYes(UpnpActionRequest* request);
};
