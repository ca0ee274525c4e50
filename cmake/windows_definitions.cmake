# How every Windows source of this tree sees windows.h: the API's UTF-16 forms
# under the plain names, without the rarely used parts, and without the min and
# max macros that would break std::min and std::max.
set(RSD_CONV_WINDOWS_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
