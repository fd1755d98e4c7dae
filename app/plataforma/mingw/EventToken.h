// Lo que WebView2.h del SDK de Microsoft pide y MinGW-w64 trae con otro nombre: el SDK incluye
// "EventToken.h" y MinGW instala la misma declaración (EventRegistrationToken) como
// <eventtoken.h>, en minúsculas, que un sistema de archivos que distingue mayúsculas no halla.
#pragma once

#include <eventtoken.h>
