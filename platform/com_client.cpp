// What both backends share: the property put through IDispatch, on the system's types or on ours
// of the same layout.
#include "platform/com_client.h"

namespace qv::platform {

HRESULT PutInt32Property(IUnknown* object, DISPID dispid, int32_t value) {
    auto* dispatch = reinterpret_cast<IDispatch*>(object);
    VARIANT argument{};  // VT_EMPTY, as VariantInit leaves it
    argument.vt = VT_I4;
    argument.lVal = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    return dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr);
}

}  // namespace qv::platform
