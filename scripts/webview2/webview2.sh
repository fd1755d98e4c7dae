# El SDK de WebView2 de Microsoft para la ventana propia de Windows; lo lee scripts/windows.
#
# El paquete NuGet Microsoft.Web.WebView2, a la versión que fija webview2.csproj (al lado de este
# archivo), se baja con "dotnet restore" desde la fuente de paquetes que tenga configurada la
# máquina, al caché de scripts/windows (fuera del repositorio). Del paquete se usan sus cabeceras
# nativas y el WebView2Loader.dll de x64, que va al lado de Brenvia.exe. Sin dotnet o sin el
# paquete, la compilación lo dice en una línea y Windows tiene solo la ventana de Edge.

PROYECTO_WEBVIEW2="$RAIZ/scripts/webview2/webview2.csproj"

# Escribe en la salida estándar la carpeta del paquete (la que tiene build/native/include), o nada.
sdk_webview2() {
  local version paquetes carpeta registro
  version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$PROYECTO_WEBVIEW2")
  paquetes="$CACHE_WIN/nuget"
  carpeta="$paquetes/microsoft.web.webview2/$version"
  if [ -f "$carpeta/build/native/include/WebView2.h" ] && [ -f "$carpeta/build/native/x64/WebView2Loader.dll" ]; then
    echo "$carpeta"
    return 0
  fi
  if ! command -v dotnet >/dev/null; then
    avisar "sin dotnet (el SDK de .NET) no se baja el SDK de WebView2: se compila solo la ventana de Edge"
    return 0
  fi
  mkdir -p "$paquetes"
  registro="$paquetes/restauracion.log"
  avisar "bajando el SDK de WebView2 $version con dotnet restore"
  # Lo intermedio de la restauración va al caché: en el repositorio no queda nada del paquete.
  if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$PROYECTO_WEBVIEW2" \
    --packages "$paquetes" -p:BaseIntermediateOutputPath="$paquetes/obj/" >"$registro" 2>&1 ||
    [ ! -f "$carpeta/build/native/include/WebView2.h" ]; then
    avisar "no se pudo bajar el SDK de WebView2 $version (detalle en $registro): se compila solo la ventana de Edge"
    return 0
  fi
  echo "$carpeta"
}

# Copia el cargador de WebView2, si la compilación lo dejó, a la carpeta del programa ($1).
copiar_cargador_webview2() {
  local cargador="$OBRA_WINDOWS/WebView2Loader.dll"
  [ -f "$cargador" ] || return 0
  avisar "  al lado de Brenvia.exe: WebView2Loader.dll"
  cp "$cargador" "$1/"
}
