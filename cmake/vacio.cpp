// Nada: la biblioteca de prueba de cada carpeta de app/ se arma solo con la de la carpeta.
