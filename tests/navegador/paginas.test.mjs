// Las páginas de Brenvia en Chromium real: los términos, el tablero con sus scripts, la consulta
// de CUIT, la auditoría con su descarga y la restauración. El script de estilos fijado se sirve
// desde el paquete npm de la misma versión, así que el navegador comprueba su integridad.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SERVICIO, CAPTURAS, arrancar, leerLibro } from './comun.mjs';

let entorno, datos, base, entrada, cookie, navegador, sql, paginaNueva;
const db = () => path.join(datos, 'apoc_estudio.db');

before(async () => {
  entorno = await arrancar('brenvia-navegador-');
  ({ datos, base, entrada, cookie, navegador, sql, paginaNueva } = entorno);
});

after(async () => {
  await entorno?.terminar();
});

async function estiloAplicado(pagina) {
  // Con el script de estilos en marcha el fondo deja de ser transparente.
  await pagina.waitForFunction(() => getComputedStyle(document.body).backgroundColor !== 'rgba(0, 0, 0, 0)');
}

async function postArchivo(camino, campo, contenido, extra = {}) {
  const form = new FormData();
  for (const [k, v] of Object.entries(extra)) form.append(k, v);
  form.append(campo, new Blob([contenido]), 'archivo.csv');
  return fetch(base + camino, { method: 'POST', body: form, headers: { Cookie: cookie } });
}

// Un sitio ajeno servido desde otro puerto local esconde pedidos enteros (con la cookie de la
// clave buena, para mostrar que este muro se sostiene solo) en el cuerpo de fetch no-cors: el
// servicio los niega y ninguno de los escondidos se atiende.
test('un sitio ajeno no logra nada escondiendo pedidos en el cuerpo', async () => {
  sql("INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES ('VICTIMA', '20123456789')");
  const respaldo = path.join(datos, 'trampa.db');
  execFileSync('sqlite3', [respaldo, "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT); INSERT INTO base_apoc VALUES ('99999999999', 'x');"]);
  const antes = sql('SELECT * FROM configuracion; SELECT * FROM comprobantes_historicos; SELECT * FROM base_apoc;');
  const host = new URL(base).host;
  const borde = 'XYZ';
  const cuerpoRestaurar = Buffer.concat([
    Buffer.from(`--${borde}\r\nContent-Disposition: form-data; name="file_backup"; filename="a.db"\r\n\r\n`),
    fs.readFileSync(respaldo), Buffer.from(`\r\n--${borde}--\r\n`)]);
  const escondidos = [
    `POST /aceptar-terminos HTTP/1.1\r\nHost: ${host}\r\nCookie: ${cookie}\r\nContent-Length: 0\r\n\r\n`,
    `POST /eliminar-cliente HTTP/1.1\r\nHost: ${host}\r\nCookie: ${cookie}\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 24\r\n\r\ncliente_eliminar=VICTIMA`,
    Buffer.concat([Buffer.from(`POST /restaurar-backup HTTP/1.1\r\nHost: ${host}\r\nCookie: ${cookie}\r\nContent-Type: multipart/form-data; boundary=${borde}\r\nContent-Length: ${cuerpoRestaurar.length}\r\n\r\n`), cuerpoRestaurar]).toString('latin1'),
  ];
  const destinos = ['/aceptar-terminos', '/eliminar-cliente', '/restaurar-backup', '/no-existe', '/'];
  const pagina = `<!DOCTYPE html><html><body><script>
    const escondidos = ${JSON.stringify(escondidos)};
    const bytes = (t) => Uint8Array.from(t, (c) => c.charCodeAt(0));
    window.listo = Promise.allSettled(${JSON.stringify(destinos)}.flatMap((d) => escondidos.map((e) =>
      fetch(${JSON.stringify(base)} + d, { method: 'POST', mode: 'no-cors', body: new Blob([bytes(e)]) }))));
  </script></body></html>`;
  const ajeno = http.createServer((_, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(pagina); });
  await new Promise((ok) => ajeno.listen(0, '127.0.0.1', ok));
  try {
    for (const sitio of [`http://127.0.0.1:${ajeno.address().port}/`, `http://localhost:${ajeno.address().port}/`]) {
      const p = await paginaNueva();
      await p.goto(sitio);
      await p.evaluate(() => window.listo);
      await p.close();
    }
    await new Promise((ok) => setTimeout(ok, 500));
    assert.equal(sql('SELECT * FROM configuracion; SELECT * FROM comprobantes_historicos; SELECT * FROM base_apoc;'), antes);
  } finally {
    ajeno.close();
    sql("DELETE FROM comprobantes_historicos WHERE cliente = 'VICTIMA'");
  }
});

// Sin ventana propia, una persona abre en un navegador común la dirección con la credencial que
// muestra la consola (y quizá también la de entrada de la ventana). Después una página cualquiera
// manda al navegador a otro puerto local, donde un oyente se redirige a sí mismo: no recibe ni
// cookie ni credencial con la clave, y lo que recibió, repetido sin Origin ni Sec-Fetch, no borra
// nada.
test('la clave no sale del puerto del servicio en un navegador común', async () => {
  const otros = fs.mkdtempSync(path.join(os.tmpdir(), 'brenvia-navegador-comun-'));
  const servicio = spawn(SERVICIO, [otros, 'navegador'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const vistos = [];
  const oyente = http.createServer((req, res) => {
    vistos.push(req.headers);
    const vuelta = Number(new URL(req.url, 'http://x').searchParams.get('vuelta') || 0);
    if (vuelta < 5) {
      res.writeHead(302, { Location: `/?vuelta=${vuelta + 1}` });
      res.end();
    } else {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('fin del oyente');
    }
  });
  let contexto;
  try {
    const [puerto, clave] = await new Promise((ok) => servicio.stdout.once('data', (d) => ok(String(d).trim().split(/\s+/))));
    const bd = path.join(otros, 'apoc_estudio.db');
    execFileSync('sqlite3', [bd, "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES ('VICTIMA', '20123456789')"]);
    await new Promise((ok) => oyente.listen(0, '127.0.0.1', ok));
    contexto = await navegador.newContext({ viewport: { width: 1180, height: 860 } });
    const pagina = await contexto.newPage();
    await pagina.goto(`http://brenvia:${clave}@127.0.0.1:${puerto}/?entrar`);
    assert.equal(await pagina.title(), 'Términos y Condiciones');
    assert.equal(pagina.url(), `http://127.0.0.1:${puerto}/`);
    // Las llamadas de los scripts de la página también llevan la credencial.
    const estado = await pagina.evaluate(async () => (await fetch('/estado-arca')).status);
    assert.equal(estado, 200);
    await pagina.goto(`http://127.0.0.1:${puerto}/?clave=${clave}`);
    assert.equal(await pagina.title(), 'Términos y Condiciones');
    assert.deepEqual(await contexto.cookies(), []);

    await pagina.goto(`http://127.0.0.1:${oyente.address().port}/`);
    assert.equal(await pagina.textContent('body'), 'fin del oyente');
    assert.ok(vistos.length >= 6, `el oyente recibió ${vistos.length} pedidos`);
    for (const cabeceras of vistos) {
      assert.ok(!JSON.stringify(cabeceras).includes(clave), JSON.stringify(cabeceras));
      assert.equal(cabeceras.authorization, undefined);
    }
    for (const cabeceras of vistos) {
      const repetido = await fetch(`http://127.0.0.1:${puerto}/eliminar-cliente`, {
        method: 'POST',
        headers: { ...(cabeceras.cookie ? { Cookie: cabeceras.cookie } : {}), 'Content-Type': 'application/x-www-form-urlencoded' },
        body: 'cliente_eliminar=VICTIMA',
      });
      assert.equal(repetido.status, 401);
    }
    assert.equal(execFileSync('sqlite3', [bd, "SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'VICTIMA'"], { encoding: 'utf8' }).trim(), '1');
  } finally {
    await contexto?.close();
    oyente.close();
    servicio.stdin.end();
    fs.rmSync(otros, { recursive: true, force: true });
  }
});

test('términos, aceptación y tablero', async () => {
  const p = await paginaNueva();
  await p.goto(base + '/');
  assert.equal(await p.title(), 'Términos y Condiciones');
  await estiloAplicado(p);
  // Los espacios y las cifras salen de las letras del sistema, no de la fuente de emoji (que
  // también los trae, más anchos): el título mide lo mismo que su texto sin emoji en sans-serif.
  const [titulo, comparado] = await p.evaluate(() => {
    const h1 = document.querySelector('h1');
    const copia = h1.cloneNode(true);
    copia.textContent = h1.textContent.replace(/[^\x20-\x7e\u00a0-\u00ff]/g, '');
    copia.style.cssText = 'position:absolute;font-family:sans-serif;white-space:nowrap';
    const medida = document.createElement('span');
    medida.className = h1.className;
    medida.style.cssText = 'position:absolute;white-space:nowrap';
    medida.textContent = copia.textContent;
    document.body.append(copia, medida);
    return [medida.getBoundingClientRect().width, copia.getBoundingClientRect().width];
  });
  assert.ok(Math.abs(titulo - comparado) < 1, `título ${titulo} px, en sans-serif ${comparado} px`);
  await p.screenshot({ path: path.join(CAPTURAS, 'terminos.png'), fullPage: true });
  await Promise.all([p.waitForEvent('load'), p.click('text=Aceptar y Continuar ➡️')]);
  assert.equal(await p.title(), 'Brenvia');
  assert.equal(sql("SELECT valor FROM configuracion"), '1\n');
  const otra = await paginaNueva();
  await otra.goto(base + '/');
  assert.equal(await otra.title(), 'Brenvia');
  await estiloAplicado(otra);
  await otra.screenshot({ path: path.join(CAPTURAS, 'tablero.png'), fullPage: true });
  assert.deepEqual(otra.errores, []);
});

test('la consulta de estado y el botón de actualizar escriben en lbl_estado', async () => {
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.click('text=🔄 Actualizar ARCA');
  assert.equal(await p.textContent('#lbl_estado'), 'Sincronizando ARCA...');
  // Sin respuesta, el motivo va en el mismo texto, detrás del estado.
  await p.waitForFunction(() => document.getElementById('lbl_estado').innerText
    .startsWith('Modo Offline (Base Local vacía): no se pudo conectar con el servidor ('),
    null, { timeout: 10000 });
  await postArchivo('/cargar-base-manual', 'file_apoc', '20123456789;15/03/2023\n30999999990;01/01/2020\n');
  await p.waitForFunction(() => document.getElementById('lbl_estado').innerText === 'Base Local al día (2 CUITs)',
    null, { timeout: 5000 });
});

test('clientes con caracteres de marcado, selección y eliminación', async () => {
  const nombre = `A&B <"X"> O'NEIL`;
  sql(`INSERT INTO comprobantes_historicos (cliente) VALUES ('${nombre.replace(/'/g, "''")}'), ('ZETA')`);
  const p = await paginaNueva();
  await p.goto(base + '/');
  const opciones = await p.$$eval('#select_eliminar option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(opciones, [['', '-- Seleccionar --'], [nombre, nombre], ['ZETA', 'ZETA']]);

  await p.fill('#cliente_input', 'escrito a mano');
  await p.selectOption('form[action="/auditar"] select', '');
  assert.equal(await p.inputValue('#cliente_input'), 'escrito a mano');
  await p.selectOption('form[action="/auditar"] select', nombre);
  assert.equal(await p.inputValue('#cliente_input'), nombre);

  // Las listas y sus opciones llevan los colores oscuros de la página, no el aspecto del sistema
  // (la ventana lo pinta claro y dejaba el texto claro sobre blanco).
  await estiloAplicado(p);
  // Los colores calculados (en oklch) pasan a RGBA pintándolos en un lienzo.
  const listas = await p.$$eval('select', (ss) => {
    const lienzo = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgba = (color) => {
      lienzo.clearRect(0, 0, 1, 1);
      lienzo.fillStyle = color;
      lienzo.fillRect(0, 0, 1, 1);
      return [...lienzo.getImageData(0, 0, 1, 1).data];
    };
    return ss.flatMap((s) => [s, ...s.options].map((e) => {
      const c = getComputedStyle(e);
      return { id: s.id + (e === s ? '' : ' option'), aspecto: e === s ? c.appearance : 'none', esquema: c.colorScheme, fondo: rgba(c.backgroundColor), letra: rgba(c.color) };
    }));
  });
  const luminancia = (rgba) => {
    const [r, g, b] = rgba.slice(0, 3).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  assert.equal(listas.length, 2 * 4);
  for (const l of listas) {
    assert.equal(l.aspecto, 'none', l.id);
    assert.equal(l.esquema, 'dark', l.id);
    assert.equal(l.fondo[3], 255, `${l.id}: fondo ${l.fondo} transparente`);
    const [claro, oscuro] = [luminancia(l.letra), luminancia(l.fondo)].sort((a, b) => b - a);
    assert.ok(oscuro < 0.1, `${l.id}: fondo ${l.fondo} claro`);
    assert.ok((claro + 0.05) / (oscuro + 0.05) >= 4.5, `${l.id}: ${l.letra} sobre ${l.fondo}`);
  }
  await p.selectOption('#select_eliminar', 'ZETA');
  await p.screenshot({ path: path.join(CAPTURAS, 'tablero_listas.png'), fullPage: true });
  await p.selectOption('#select_eliminar', '');

  const mensajes = [];
  const pedidos = [];
  p.on('request', (r) => { if (r.url().endsWith('/eliminar-cliente')) pedidos.push(r); });
  p.once('dialog', (d) => { mensajes.push(d.message()); d.accept(); });
  await p.click('text=🗑️ Eliminar');
  await p.selectOption('#select_eliminar', nombre);
  p.once('dialog', (d) => { mensajes.push(d.message()); d.dismiss(); });
  await p.click('text=🗑️ Eliminar');
  await p.waitForTimeout(300);
  assert.deepEqual(mensajes, ['Seleccione un cliente.', `¿Desea eliminar al cliente «${nombre}» y todo su historial de comprobantes?`]);
  assert.equal(pedidos.length, 0);

  p.once('dialog', (d) => d.accept());
  await Promise.all([p.waitForURL(base + '/'), p.click('text=🗑️ Eliminar')]);
  await p.waitForLoadState('load');
  assert.equal(sql('SELECT cliente FROM comprobantes_historicos ORDER BY id'), 'ZETA\n');
});

test('consulta de un CUIT por su formulario', async () => {
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.fill('input[name="cuit"]', '20-12345678-9');
  await Promise.all([p.waitForURL(/consultar-cuit-individual/), p.click('text=🔎 Consultar CUIT')]);
  assert.equal(await p.textContent('h1'), '⚠️ CUIT ENCONTRADO EN PADRÓN APOC');
  assert.equal(await p.textContent('strong'), '15/03/2023');
  await estiloAplicado(p);
  await p.screenshot({ path: path.join(CAPTURAS, 'cuit_encontrado.png') });
  await p.goto(base + '/');
  await p.fill('input[name="cuit"]', '30 71234567 1');
  await Promise.all([p.waitForURL(/consultar-cuit-individual/), p.click('text=🔎 Consultar CUIT')]);
  assert.equal(await p.textContent('h1'), '¡CUIT LIMPIO!');
  assert.equal(await p.textContent('p.font-mono'), '30712345671');
  await estiloAplicado(p);
  await p.screenshot({ path: path.join(CAPTURAS, 'cuit_limpio.png') });
  // Once cifras sin su dígito verificador no son un CUIT: la consulta no dice que está limpio.
  await p.goto(base + '/');
  await p.fill('input[name="cuit"]', '27-11111111-0');
  await Promise.all([p.waitForURL(/consultar-cuit-individual/), p.click('text=🔎 Consultar CUIT')]);
  assert.equal(await p.textContent('h1'), '⚠️ CUIT inválido (dígito verificador)');
  assert.equal(await p.textContent('p.font-mono'), '27111111110');
});

test('auditoría desde el formulario, tabla de hallazgos y descarga del libro', async () => {
  const archivo = path.join(datos, 'mis_comprobantes.csv');
  fs.writeFileSync(archivo, Buffer.from(
    'Fecha;Tipo;Nro. Doc. Emisor;Denominaci\xf3n;Neto;IVA;Total\n' +
    '01/03/2024;1;20123456786;COMERCIAL \xd1AND\xda;1.000,00;210,00;1.210,00\n' +
    '02/03/2024;1;30712345671;LIMPIO SA;1,00;1,00;1,00\n' +
    '04/03/2024;1;27-11111111-0;INVENTADA <SRL>;500,00;105,00;605,00\n', 'latin1'));
  await postArchivo('/cargar-base-manual', 'file_apoc', '20123456786;15/03/2023\n20123456789;15/03/2023\n30999999990;01/01/2020\n');
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.fill('#cliente_input', 'cliente ejemplo sa');
  await p.setInputFiles('input[name="file"]', archivo);
  await Promise.all([p.waitForURL(base + '/auditar'), p.click('text=🔍 Auditar y Cruzar Comprobantes')]);
  assert.equal(await p.textContent('h1'), '⚠️ ALERTA NOVEDADES ARCA - CLIENTE EJEMPLO SA');
  const celdas = await p.$$eval('tbody td', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(celdas.slice(0, 8), ['CLIENTE EJEMPLO SA', '01/03/2024', '20123456786', 'COMERCIAL ÑANDÚ',
    '$ 1,000.00', '$ 210.00', '$ 1,210.00', '15/03/2023']);
  assert.match(celdas[8], /^NUEVA ALERTA \(\d\d\/\d\d\/\d{4} \d\d:\d\d\)$/);
  // El comprobante cuyo CUIT no puede existir va en su propia sección.
  assert.equal(await p.textContent('#cuits_invalidos h2'), '🧾 CUIT DE EMISOR INVÁLIDO');
  assert.match(await p.textContent('#cuits_invalidos p'), /^1 comprobante de este archivo tiene un CUIT de emisor/);
  assert.deepEqual(await p.$$eval('#cuits_invalidos tbody td', (tds) => tds.map((td) => td.textContent)),
    ['04/03/2024', '27111111110', 'INVENTADA <SRL>', '$ 605.00']);
  await estiloAplicado(p);
  await p.screenshot({ path: path.join(CAPTURAS, 'hallazgos.png'), fullPage: true });
  const [descarga] = await Promise.all([p.waitForEvent('download'), p.click('text=📊 Exportar a Excel')]);
  assert.equal(descarga.suggestedFilename(), 'Reporte_APOC_CLIENTE EJEMPLO SA.xlsx');
  const destino = path.join(datos, 'reporte.xlsx');
  await descarga.saveAs(destino);
  const leido = leerLibro(destino,
    'import openpyxl,sys; h=openpyxl.load_workbook(sys.argv[1]).active; print(h.title, h.max_row, h["D2"].value, h["G2"].value)');
  assert.equal(leido, 'APOC CLIENTE EJ 2 COMERCIAL ÑANDÚ 1210\n');
});

// Lo que el tablero agrega: el panel de los clientes que toca el padrón con su "Revisar", las
// alertas ya dadas de un cliente con su libro, la fecha de la base y los nombres sugeridos.
test('novedades del padrón, alertas de un cliente, fecha de la base y nombres sugeridos', async () => {
  sql("INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, razon_social_emisor, " +
    "imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) VALUES " +
    "('NOVEDAD SA', '05/02/2024', '30999999990', 'VIEJA', 100, 21, 121, '01/02/2024 09:00', 1), " +
    "('NOVEDAD SA', '06/02/2024', '30999999990', 'PENDIENTE', 1000, 210, 1210, '01/02/2024 09:00', 0)");
  // Una carga del padrón pide la pasada (la misma lista de antes).
  await postArchivo('/cargar-base-manual', 'file_apoc', '20123456789;15/03/2023\n30999999990;01/01/2020\n');
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.waitForFunction(() => document.getElementById('panel_novedades').textContent.includes('NOVEDAD SA'),
    null, { timeout: 10000 });
  const renglon = await p.$$eval('#panel_novedades form span', (ss) => ss.map((s) => s.textContent));
  assert.deepEqual(renglon, ['NOVEDAD SA', '1 comprobante', '$ 1,210.00']);
  assert.match(await p.textContent('#lbl_actualizada'), /^Base actualizada el \d\d\/\d\d\/\d{4} \d\d:\d\d$/);
  assert.doesNotMatch(await p.getAttribute('#lbl_actualizada', 'class'), /amber/);
  const sugeridos = await p.$$eval('#clientes_guardados option', (os) => os.map((o) => o.value));
  const elegibles = await p.$$eval('#select_cliente option', (os) => os.slice(1).map((o) => o.value));
  assert.deepEqual(sugeridos, elegibles);
  assert.ok(sugeridos.includes('NOVEDAD SA'));
  await estiloAplicado(p);
  await p.screenshot({ path: path.join(CAPTURAS, 'tablero_novedades.png'), fullPage: true });

  // Revisar corre la auditoría del cliente sin archivo nuevo: el pendiente es un cambio de estado.
  await Promise.all([p.waitForURL(base + '/auditar'), p.click('#panel_novedades >> text=Revisar')]);
  assert.equal(await p.textContent('h1'), '⚠️ ALERTA NOVEDADES ARCA - NOVEDAD SA');
  assert.match(await p.textContent('tbody'), /CAMBIO DE ESTADO ARCA \(Auditado orig: 01\/02\/2024 09:00\)/);

  // Las dos quedan como alertas del cliente, de la más vieja a la más nueva, y se exportan.
  await p.goto(base + '/');
  await p.selectOption('#select_cliente', 'NOVEDAD SA');
  await Promise.all([p.waitForURL(/\/alertas\?cliente=NOVEDAD%20SA$/), p.click('text=📋 Ver alertas')]);
  assert.equal(await p.textContent('h1'), '📋 ALERTAS APOC - NOVEDAD SA');
  const razones = await p.$$eval('tbody tr', (trs) => trs.map((tr) => tr.children[3].textContent));
  assert.deepEqual(razones, ['VIEJA', 'PENDIENTE']);
  const [descarga] = await Promise.all([p.waitForEvent('download'), p.click('text=📊 Exportar a Excel')]);
  assert.equal(descarga.suggestedFilename(), 'Alertas_APOC_NOVEDAD SA.xlsx');

  // Un nombre escrito en el campo, sin elegirlo en la lista, también lleva a sus alertas.
  await p.goto(base + '/');
  await p.fill('#cliente_input', ' novedad sa');
  await Promise.all([p.waitForURL(/\/alertas\?cliente=NOVEDAD%20SA$/), p.click('text=📋 Ver alertas')]);
  assert.equal(await p.textContent('h1'), '📋 ALERTAS APOC - NOVEDAD SA');
  assert.equal(await p.$$eval('tbody tr', (trs) => trs.length), 2);

  // Una base de hace más de siete días se ve en ámbar.
  sql("UPDATE configuracion SET valor = '2020-01-02 03:04' WHERE clave = 'ultima_carga_apoc'");
  await p.goto(base + '/');
  await p.waitForFunction(() => document.getElementById('lbl_actualizada').textContent ===
    'Base actualizada el 02/01/2020 03:04', null, { timeout: 5000 });
  assert.match(await p.getAttribute('#lbl_actualizada', 'class'), /text-amber-400/);
  assert.deepEqual(p.errores, []);
});

test('restaurar: el botón abre el selector y el archivo se envía solo', async () => {
  const respaldo = path.join(datos, 'respaldo.db');
  execFileSync('sqlite3', [respaldo, "CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente TEXT, fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, imp_neto REAL, imp_iva REAL, imp_total REAL, fecha_auditoria TEXT, notificado INTEGER DEFAULT 0); INSERT INTO comprobantes_historicos (cliente) VALUES ('RESTAURADO'); CREATE TABLE configuracion (clave TEXT PRIMARY KEY, valor TEXT); INSERT INTO configuracion VALUES ('terminos_aceptados','1');"]);
  const p = await paginaNueva();
  await p.goto(base + '/');
  const [selector] = await Promise.all([p.waitForEvent('filechooser'), p.click('text=📥 Restaurar')]);
  await Promise.all([p.waitForURL(base + '/restaurar-backup'), selector.setFiles(respaldo)]);
  assert.equal(await p.textContent('h1'), '¡BACKUP RESTAURADO CON ÉXITO!');
  await p.click('text=⬅️ Volver al Inicio');
  await p.waitForURL(base + '/');
  const opciones = await p.$$eval('#select_eliminar option', (os) => os.map((o) => o.value));
  assert.deepEqual(opciones, ['', 'RESTAURADO']);
});

// En un navegador común (sin ventana propia, con la autenticación HTTP) no hay diálogo nativo:
// "💾 Backup" baja la base como descarga con el nombre del backup, sin alertas.
test('backup en un navegador común: se descarga la base', async () => {
  const otros = fs.mkdtempSync(path.join(os.tmpdir(), 'brenvia-navegador-backup-'));
  const servicio = spawn(SERVICIO, [otros, 'navegador'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let contexto;
  try {
    const [puerto, clave] = await new Promise((ok) => servicio.stdout.once('data', (d) => ok(String(d).trim().split(/\s+/))));
    const bd = path.join(otros, 'apoc_estudio.db');
    execFileSync('sqlite3', [bd, "UPDATE configuracion SET valor = '1'; INSERT INTO comprobantes_historicos (cliente) VALUES ('RESPALDADO')"]);
    contexto = await navegador.newContext({ acceptDownloads: true, viewport: { width: 1180, height: 860 } });
    const p = await contexto.newPage();
    await p.goto(`http://brenvia:${clave}@127.0.0.1:${puerto}/?entrar`);
    assert.equal(await p.title(), 'Brenvia');
    let alertas = 0;
    p.on('dialog', (d) => { alertas++; d.dismiss(); });
    const [descarga] = await Promise.all([p.waitForEvent('download'), p.click('text=💾 Backup')]);
    assert.match(descarga.suggestedFilename(), /^Backup_Brenvia_\d{8}_\d{4}\.db$/);
    const guardado = path.join(otros, 'bajado.db');
    await descarga.saveAs(guardado);
    assert.equal(execFileSync('sqlite3', [guardado, 'PRAGMA integrity_check; SELECT cliente FROM comprobantes_historicos'], { encoding: 'utf8' }), 'ok\nRESPALDADO\n');
    // La página sigue siendo el tablero, y junto a la base no quedó la copia.
    assert.equal(await p.title(), 'Brenvia');
    assert.deepEqual(fs.readdirSync(otros).filter((n) => n.includes('descarga')), []);
    assert.equal(alertas, 0);
  } finally {
    await contexto?.close();
    servicio.stdin.end();
    fs.rmSync(otros, { recursive: true, force: true });
  }
});

// Una vez enviado un formulario de subida, su botón queda desactivado y dice "⏳ Procesando…": no
// puede salir un segundo envío desde esa página. El primer envío se corta en la red (sin
// respuesta, la página sigue a la vista, como durante una auditoría larga); al volver, el
// tablero está como antes.
test('los formularios de subida se envían una sola vez', async () => {
  sql("UPDATE configuracion SET valor = '1'");
  const archivo = path.join(datos, 'una_vez.csv');
  fs.writeFileSync(archivo, '01/03/2024;1;20123456789;EMISOR;1,00;1,00;1,00\n');
  const casos = [
    { camino: '/auditar', formulario: '#form_auditoria', boton: 'text=🔍 Auditar y Cruzar Comprobantes', preparar: async (p) => {
      await p.fill('#cliente_input', 'UNA VEZ');
      await p.setInputFiles('input[name="file"]', archivo);
    } },
    { camino: '/cargar-base-manual', boton: 'text=📥 Procesar Base Local', preparar: async (p) => {
      await p.setInputFiles('input[name="file_apoc"]', archivo);
    } },
    { camino: '/restaurar-backup', boton: null, preparar: async () => {} },
  ];
  for (const k of casos) {
    const p = await paginaNueva();
    await p.goto(base + '/');
    let envios = 0;
    // El envío queda sin respuesta: un corte de la red devolvería el botón.
    await p.route(base + k.camino, () => { envios++; });
    await k.preparar(p);
    const formulario = k.formulario ?? `form[action="${k.camino}"]`;
    if (k.boton) await p.click(k.boton);
    else await p.setInputFiles('#fileBackupInput', archivo);
    await p.waitForFunction((f) => document.querySelector(f).dataset.enviado === '1', formulario);
    // Los botones de envío; "📋 Ver alertas" lleva a otra página y no cuenta.
    const botones = await p.$$eval(`${formulario} button:not([data-aparte])`, (bs) => bs.map((b) => [b.disabled, b.textContent]));
    assert.deepEqual(botones, [[true, '⏳ Procesando…']], k.camino);
    // Un segundo intento (envío por script, clic forzado, o elegir otra vez el archivo) no sale.
    await p.$eval(formulario, (f) => f.requestSubmit());
    await p.click(`${formulario} button`, { force: true, timeout: 1000 }).catch(() => {});
    if (!k.boton) await p.setInputFiles('#fileBackupInput', archivo);
    await p.waitForTimeout(500);
    assert.equal(envios, 1, k.camino);
    await p.goto(base + '/');
    const despues = await p.$$eval(`${formulario} button:not([data-aparte])`, (bs) => bs.map((b) => [b.disabled, b.textContent.includes('Procesando')]));
    assert.deepEqual(despues, [[false, false]], k.camino);
    await p.close();
  }
});

// Una falla que ningún manejador atrapa deja una página del marco con su salida al inicio.
test('una falla interna muestra su página con la vuelta al inicio', async () => {
  const p = await paginaNueva();
  await p.goto(base + '/');
  sql('ALTER TABLE configuracion RENAME TO configuracion_aparte');
  try {
    const r = await p.goto(base + '/');
    assert.equal(r.status(), 500);
    assert.equal(await p.textContent('h1'), '❌ ERROR INTERNO');
    await estiloAplicado(p);
  } finally {
    sql('ALTER TABLE configuracion_aparte RENAME TO configuracion');
  }
  await Promise.all([p.waitForURL(base + '/'), p.click('text=⬅️ Volver al Inicio')]);
  assert.equal(await p.title(), 'Brenvia');
});

// El panel de novedades sigue cada cambio del padrón que muestra la línea de estado, también uno
// que llega con la página ya armada y sin ninguna pasada en curso (la descarga de arranque que
// termina tarde, o la de "🔄 Actualizar ARCA").
test('el panel de novedades sigue una carga del padrón que llega con la página ya armada', async () => {
  sql("INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, imp_total, notificado) " +
    "VALUES ('LLEGA TARDE SA', '07/02/2024', '20333333334', 50, 0)");
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.waitForFunction(() => !document.getElementById('panel_novedades').textContent.includes('Revisando'),
    null, { timeout: 10000 });
  assert.doesNotMatch(await p.textContent('#panel_novedades'), /LLEGA TARDE SA/);
  try {
    await postArchivo('/cargar-base-manual', 'file_apoc',
      '20123456789;15/03/2023\n30999999990;01/01/2020\n20333333334;01/02/2024\n');
    await p.waitForFunction(() => document.getElementById('lbl_estado').innerText === 'Base Local al día (3 CUITs)',
      null, { timeout: 10000 });
    await p.waitForFunction(() => document.getElementById('panel_novedades').textContent.includes('LLEGA TARDE SA'),
      null, { timeout: 15000 });
  } finally {
    sql("DELETE FROM comprobantes_historicos WHERE cliente = 'LLEGA TARDE SA'");
    await p.close();
  }
});

// Las listas de clientes de un tablero ya armado siguen lo que otro programa (u otro puesto, con la
// base compartida) agrega o borra, con la consulta de estado y sin recargar: cada lista conserva lo
// elegido mientras siga en ella, y un nombre con marcado sigue siendo texto.
test('las listas de clientes siguen a la base sin recargar la página', async () => {
  sql("INSERT INTO comprobantes_historicos (cliente) VALUES ('ALFA SIGUE'), ('GAMMA SIGUE')");
  const p = await paginaNueva();
  try {
    await p.goto(base + '/');
    await p.selectOption('#select_eliminar', 'ALFA SIGUE');
    await p.selectOption('#select_cliente', 'GAMMA SIGUE');
    sql("DELETE FROM comprobantes_historicos WHERE cliente = 'GAMMA SIGUE'; " +
      "INSERT INTO comprobantes_historicos (cliente) VALUES ('beta sigue'), ('<b>x</b> sigue')");
    await p.waitForFunction(() => document.getElementById('select_eliminar').textContent.includes('BETA SIGUE'),
      null, { timeout: 10000 });
    const esperada = sql("SELECT UPPER(cliente) FROM comprobantes_historicos WHERE cliente IS NOT NULL AND " +
      "cliente != '' GROUP BY UPPER(cliente) ORDER BY MIN(cliente)").split('\n').filter((c) => c);
    assert.ok(esperada.includes('<B>X</B> SIGUE') && !esperada.includes('GAMMA SIGUE'));
    const listas = await p.evaluate(() => ['select_cliente', 'select_eliminar', 'clientes_guardados'].map(
      (id) => [...document.getElementById(id).querySelectorAll('option')].map((o) => [o.value, o.textContent])));
    const opciones = esperada.map((c) => [c, c]);
    assert.deepEqual(listas, [[['', '-- Seleccionar cliente guardado --'], ...opciones],
      [['', '-- Seleccionar --'], ...opciones], opciones]);
    assert.equal(await p.inputValue('#select_eliminar'), 'ALFA SIGUE');
    assert.equal(await p.inputValue('#select_cliente'), '');
    assert.deepEqual(p.errores, []);
  } finally {
    sql("DELETE FROM comprobantes_historicos WHERE cliente LIKE '% sigue' OR cliente LIKE '% SIGUE'");
    await p.close();
  }
});

// Un CSV que Excel volvió a guardar con los CUIT como números en notación científica: no se lee
// ningún comprobante y la página lo dice en una tarjeta de aviso, con lo que había y qué hacer,
// en vez de "todos limpios".
test('un archivo sin comprobantes muestra la tarjeta de aviso', async () => {
  const archivo = path.join(datos, 'guardado_por_excel.csv');
  fs.writeFileSync(archivo, Buffer.from(
    'Fecha;Tipo;Nro. Doc. Emisor;Denominaci\xf3n;Neto;IVA;Total\n' +
    '01/03/2024;1;2,01235E+10;COMERCIAL \xd1AND\xda;1.000,00;210,00;1.210,00\n' +
    '02/03/2024;1;2,71111E+10;LIMPIO SA;1,00;1,00;1,00\n', 'latin1'));
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.fill('#cliente_input', 'cliente cientifico');
  await p.setInputFiles('input[name="file"]', archivo);
  await Promise.all([p.waitForURL(base + '/auditar'), p.click('text=🔍 Auditar y Cruzar Comprobantes')]);
  assert.equal((await p.textContent('h1')).trim(), '⚠️ NO SE LEYÓ NINGÚN COMPROBANTE');
  const aviso = p.locator('#notacion_cientifica');
  assert.ok(await aviso.isVisible());
  assert.equal(await aviso.textContent(), '2 comprobantes tienen el CUIT en notación científica ' +
    '(Excel lo redondeó): exporte de nuevo el archivo sin abrirlo en Excel.');
  assert.equal(await p.textContent('#lectura'), 'Comprobantes leídos del archivo: 0.');
  assert.ok(await p.locator('text=Tiene 3 líneas con texto, pero ninguna con un CUIT de 11 dígitos.').isVisible());
  assert.equal(await p.textContent('pre'), 'Fecha;Tipo;Nro. Doc. Emisor;Denominación;Neto;IVA;Total');
  assert.doesNotMatch(await p.textContent('body'), /limpios|SIN NOVEDADES/);
  await estiloAplicado(p);
  // La tarjeta es ámbar (de aviso), no la verde de "sin novedades".
  assert.match(await p.$eval('h1', (h) => getComputedStyle(h).color), /^(rgb|oklch)/);
  assert.match(await p.getAttribute('h1', 'class'), /text-amber-400/);
  await p.screenshot({ path: path.join(CAPTURAS, 'sin_comprobantes.png'), fullPage: true });
  assert.equal(sql("SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'CLIENTE CIENTIFICO'"), '0\n');
  assert.deepEqual(p.errores, []);
});

// A 1180×860, el tamaño de la ventana, las tablas de hallazgos y de alertas muestran todas sus
// columnas sin barra de desplazamiento: los textos largos se parten en renglones.
test('las tablas de hallazgos y de alertas caben en la ventana', async () => {
  sql("UPDATE configuracion SET valor = '1'");
  await postArchivo('/cargar-base-manual', 'file_apoc', '20123456789;15/03/2023\n30999999990;01/01/2020\n');
  const cliente = 'ESTUDIO CONTABLE INTEGRAL PEREZ GONZALEZ Y ASOCIADOS SRL';
  const archivo = path.join(datos, 'anchos.csv');
  fs.writeFileSync(archivo,
    'Fecha;Tipo;Nro. Doc. Emisor;Denominacion;Neto;IVA;Total\n' +
    '01/03/2024;1;20123456789;DISTRIBUIDORA DE PRODUCTOS ALIMENTICIOS DEL NORTE ARGENTINO SOCIEDAD ANONIMA;12.345.678,90;2.592.592,57;14.938.271,47\n' +
    '15/04/2024;1;30999999990;TRANSPORTES Y LOGISTICA INTEGRAL DEL LITORAL SA;987.654,32;207.407,41;1.195.061,73\n');
  const p = await paginaNueva();
  await p.goto(base + '/');
  await p.fill('#cliente_input', cliente);
  await p.setInputFiles('input[name="file"]', archivo);
  await Promise.all([p.waitForURL(base + '/auditar'), p.click('text=🔍 Auditar y Cruzar Comprobantes')]);
  const medir = async (pagina, nombre) => {
    await estiloAplicado(pagina);
    await pagina.screenshot({ path: path.join(CAPTURAS, nombre), fullPage: true });
    return pagina.evaluate(() => {
      const tabla = document.querySelector('table');
      const caja = tabla.parentElement;
      return {
        ancho: window.innerWidth,
        documento: document.documentElement.scrollWidth,
        tabla: Math.ceil(tabla.getBoundingClientRect().right),
        caja: [caja.scrollWidth, caja.clientWidth],
        encabezados: [...tabla.querySelectorAll('th')].map((th) => [th.textContent, Math.ceil(th.getBoundingClientRect().right) <= window.innerWidth]),
      };
    });
  };
  const columnas = ['Cliente', 'Fecha Factura', 'CUIT Emisor', 'Razón Social', 'Imp. Neto', 'IVA', 'Total',
    'Publicación ARCA', 'Detalle Notificación'];
  const comprobar = (m, que) => {
    assert.deepEqual(m.encabezados, columnas.map((c) => [c, true]), que);
    assert.ok(m.tabla <= m.ancho, `${que}: la tabla llega a ${m.tabla} px de ${m.ancho}`);
    assert.ok(m.documento <= m.ancho, `${que}: la página mide ${m.documento} px de ${m.ancho}`);
    assert.ok(m.caja[0] <= m.caja[1], `${que}: la tabla mide ${m.caja[0]} px en una caja de ${m.caja[1]}`);
  };
  comprobar(await medir(p, 'hallazgos_1180.png'), 'hallazgos');
  await p.goto(base + '/alertas?cliente=' + encodeURIComponent(cliente));
  assert.equal(await p.textContent('h1'), '📋 ALERTAS APOC - ' + cliente);
  comprobar(await medir(p, 'alertas_1180.png'), 'alertas');
  assert.deepEqual(p.errores, []);
});

// El informe para el cliente, desde sus alertas: impreso a PDF por el navegador y leído de vuelta
// con pdftotext, tiene cada alerta, los totales y el encabezado de la tabla en cada hoja A4, y
// ningún botón.
test('el informe para el cliente se imprime con cada alerta y sus totales', async () => {
  const cliente = 'INFORME <B> & CIA SA';
  await postArchivo('/cargar-base-manual', 'file_apoc', '20123456786;15/03/2023\n30999999990;01/01/2020\n');
  const filas = [];
  for (let i = 1; i <= 200; i++) {
    const cuit = i % 2 ? '20123456786' : '30999999990';
    filas.push(`('${cliente}', '${String(1 + (i % 28)).padStart(2, '0')}/03/2024', '${cuit}', ` +
      `'EMISOR ${String(i).padStart(3, '0')}', ${i}, 0.5, ${i}.5, '01/04/2024 10:00', 1)`);
  }
  sql("INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, razon_social_emisor, " +
    `imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) VALUES ${filas.join(',')}`);
  // Uno ya informado cuyo emisor salió del padrón no es un observado.
  sql("INSERT INTO comprobantes_historicos (cliente, cuit_emisor, razon_social_emisor, imp_total, notificado) " +
    `VALUES ('${cliente}', '30712345671', 'FUERA DEL PADRON', 1, 1)`);
  const p = await paginaNueva();
  try {
    await p.goto(base + '/alertas?cliente=' + encodeURIComponent(cliente));
    await Promise.all([p.waitForURL(/\/informe\?/), p.click('text=🖨️ Informe')]);
    assert.equal(await p.textContent('h1'), 'Informe de comprobantes observados');
    assert.equal(await p.textContent('#informe_cliente'), cliente);
    assert.match(await p.textContent('#frescura'), /^Base APOC actualizada el \d\d\/\d\d\/\d{4} \d\d:\d\d$/);
    assert.equal(await p.$$eval('tbody tr', (trs) => trs.length), 200);
    await p.screenshot({ path: path.join(CAPTURAS, 'informe.png') });
    // "Imprimir" llama a la impresión de la página.
    await p.evaluate(() => { window.print = () => { window.impreso = true; }; });
    await p.click('text=Imprimir');
    assert.equal(await p.evaluate(() => window.impreso), true);

    const pdf = path.join(datos, 'informe.pdf');
    await p.pdf({ path: pdf, preferCSSPageSize: true, printBackground: true });
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const hojas = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
    assert.match(info, /Page size:.*\(A4\)/);
    assert.ok(hojas >= 3, `el informe ocupa ${hojas} hojas`);
    const texto = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    const paginas = texto.split('\f').filter((h) => h.trim());
    assert.equal(paginas.length, hojas);
    for (const [i, hoja] of paginas.entries()) assert.match(hoja, /CUIT Emisor/, `hoja ${i + 1} sin encabezado`);
    for (let i = 1; i <= 200; i++) assert.ok(texto.includes(`EMISOR ${String(i).padStart(3, '0')}`), `falta la alerta ${i}`);
    assert.doesNotMatch(texto, /FUERA DEL PADRON|Imprimir|Volver/);
    // 1 + 2 + … + 200 = 20.100 de neto, 100 de IVA y 20.200 de total.
    assert.match(texto, /Totales \(200 comprobantes\): Neto \$ 20,100\.00 · IVA \$ 100\.00 · Total \$ 20,200\.00/);
    assert.match(texto, /Informe de comprobantes observados/);
    assert.deepEqual(p.errores, []);
  } finally {
    sql(`DELETE FROM comprobantes_historicos WHERE cliente = '${cliente}'`);
    await p.close();
  }
});

// El lote desde la tarjeta del tablero: se eligen varios archivos, cada uno con el cliente que
// sugiere su nombre; se corrige uno, se quita otro, y el resumen llega con una fila por cliente.
test('auditoría por lotes desde el tablero', async () => {
  await postArchivo('/cargar-base-manual', 'file_apoc', '20123456786;15/03/2023\n30999999990;01/01/2020\n');
  const carpeta = fs.mkdtempSync(path.join(datos, 'lote-'));
  const archivos = {
    'Lote Norte SA.csv': '01/03/2024;1;20123456786;EMISOR;1.000,00;210,00;1.210,00\n',
    'lote sur.csv': '02/03/2024;1;30712345671;LIMPIO;1,00;1,00;1,00\n',
    'quitar este.csv': '03/03/2024;1;20123456786;EMISOR;5,00;1,00;6,00\n',
    'roto.zip': 'PK\x03\x04roto',
  };
  for (const [nombre, contenido] of Object.entries(archivos)) fs.writeFileSync(path.join(carpeta, nombre), contenido, 'latin1');
  const p = await paginaNueva();
  try {
    await p.goto(base + '/');
    await estiloAplicado(p);
    await p.setInputFiles('#elegir_lote', Object.keys(archivos).map((n) => path.join(carpeta, n)));
    const sugeridos = await p.$$eval('#lista_lote input', (is) => is.map((i) => i.value));
    assert.deepEqual(sugeridos, ['LOTE NORTE SA', 'LOTE SUR', 'QUITAR ESTE', 'ROTO']);
    assert.equal(await p.getAttribute('#lista_lote input', 'list'), 'clientes_guardados');
    await p.fill('#lista_lote input[data-lote="1"]', 'Lote Sur Corregido');
    await p.click('#lista_lote div:nth-child(3) button');
    assert.equal(await p.$$eval('#lista_lote input', (is) => is.length), 3);
    await p.screenshot({ path: path.join(CAPTURAS, 'lote_elegido.png'), fullPage: true });
    await Promise.all([p.waitForURL(base + '/auditar-lote'), p.click('text=📦 Auditar lote')]);
    assert.equal(await p.textContent('h1'), '📦 AUDITORÍA POR LOTES');
    assert.equal(await p.textContent('#resumen_lote'), '3 archivos: 1 con hallazgos, 1 con error.');
    const filas = await p.$$eval('tbody tr', (trs) => trs.map((tr) => tr.querySelector('td').firstChild.textContent));
    assert.deepEqual(filas, ['LOTE NORTE SA', 'LOTE SUR CORREGIDO', 'ROTO']);
    assert.match(await p.textContent('tbody tr:last-child'), /roto\.zip⚠️ No se leyó ningún comprobante/);
    await estiloAplicado(p);
    await p.screenshot({ path: path.join(CAPTURAS, 'lote_resumen.png'), fullPage: true });
    assert.equal(sql("SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'QUITAR ESTE'").trim(), '0');
    assert.equal(sql("SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'LOTE SUR CORREGIDO'").trim(), '1');
    await Promise.all([p.waitForURL(/\/alertas\?/), p.click('tbody tr:first-child >> text=Ver')]);
    assert.equal(await p.textContent('h1'), '📋 ALERTAS APOC - LOTE NORTE SA');
    assert.deepEqual(p.errores, []);
  } finally {
    sql("DELETE FROM comprobantes_historicos WHERE cliente LIKE 'LOTE %'");
    await p.close();
  }
});

// Un estado largo (el motivo de una descarga fallida) no parte el título ni el botón de la
// cabecera; y un panel de novedades con más clientes de los que entran dice cuántos son y deja
// llegar al último bajando la lista.
test('la cabecera con un estado largo y el panel de novedades con muchos clientes', async () => {
  sql("UPDATE configuracion SET valor = '1'");
  const clientes = [0, 1, 2, 3, 4].map((i) => `CLIENTE CON NOVEDAD ${i} SOCIEDAD ANONIMA`);
  for (const c of clientes)
    sql("INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, imp_total, notificado) " +
      `VALUES ('${c}', '07/02/2024', '20333333334', 50, 0)`);
  const p = await paginaNueva();
  try {
    await postArchivo('/cargar-base-manual', 'file_apoc', '20333333334;01/02/2024\n');
    await p.goto(base + '/');
    await estiloAplicado(p);
    await p.waitForFunction(() => document.getElementById('panel_novedades').textContent.includes('CLIENTE CON NOVEDAD 4'),
      null, { timeout: 15000 });
    // El texto que pone el propio script de la página con la respuesta de /estado-arca.
    await p.evaluate(() => {
      document.getElementById('lbl_estado').innerText = 'Modo Offline (Base Local) - la descarga falló: ' +
        'Could not resolve host: servicioscf.afip.gob.ar (SSL certificate problem: unable to get local issuer certificate)';
    });
    await p.screenshot({ path: path.join(CAPTURAS, 'cabecera_estado_largo.png'), fullPage: true });
    const m = await p.evaluate(() => {
      const caja = (e) => e.getBoundingClientRect();
      const alto = (e) => Math.round(caja(e).height);
      const titulo = document.querySelector('h1'), boton = document.getElementById('btn_actualizar');
      const estado = document.getElementById('recuadro_estado');
      const cabecera = titulo.closest('.border-b');
      const lista = document.getElementById('lista_novedades');
      lista.scrollTop = lista.scrollHeight;
      const ultimo = lista.lastElementChild;
      return {
        titulo: [alto(titulo), parseFloat(getComputedStyle(titulo).lineHeight)],
        boton: [alto(boton), parseFloat(getComputedStyle(boton).lineHeight)],
        dentro: caja(estado).left >= caja(titulo).right && caja(estado).right <= caja(boton).left &&
          caja(boton).right <= caja(cabecera).right + 0.5,
        cuantos: document.getElementById('cuantas_novedades')?.textContent,
        ultimo: ultimo.textContent.includes('CLIENTE CON NOVEDAD 4') && caja(ultimo).bottom <= caja(lista).bottom + 0.5 &&
          caja(ultimo).top >= caja(lista).top,
        desplaza: lista.scrollHeight > lista.clientHeight,
      };
    });
    assert.ok(m.titulo[0] <= m.titulo[1] * 1.2, `el título mide ${m.titulo[0]} px con renglón de ${m.titulo[1]}`);
    assert.ok(m.boton[0] <= m.boton[1] * 1.2 + 8, `el botón mide ${m.boton[0]} px con renglón de ${m.boton[1]}`);
    assert.ok(m.dentro, 'el estado queda entre el título y el botón, dentro de la cabecera');
    assert.equal(m.cuantos, '5 clientes con novedades');
    assert.ok(m.desplaza && m.ultimo, 'el último cliente se ve entero al bajar la lista');
    assert.deepEqual(p.errores, []);
  } finally {
    for (const c of clientes) sql(`DELETE FROM comprobantes_historicos WHERE cliente = '${c}'`);
    await p.close();
  }
});

// Sin la clave, la página que se ve (un navegador común la muestra al cancelar el pedido de
// usuario y contraseña) tiene su estilo: no depende del script de estilos, que también pide la
// clave.
test('la página sin clave tiene su estilo sin pedir nada más', async () => {
  const respuesta = await fetch(base + '/');
  assert.equal(respuesta.status, 401);
  const html = await respuesta.text();
  assert.doesNotMatch(html, /<script|<link/);
  const contexto = await navegador.newContext({ viewport: { width: 1180, height: 860 } });
  try {
    const p = await contexto.newPage();
    await p.setContent(html);
    await p.screenshot({ path: path.join(CAPTURAS, 'sin_clave.png') });
    const m = await p.evaluate(() => ({
      fondo: getComputedStyle(document.body).backgroundColor,
      letra: getComputedStyle(document.querySelector('p')).color,
      texto: document.body.innerText,
    }));
    assert.equal(m.fondo, 'rgb(15, 23, 42)');
    assert.notEqual(m.letra, 'rgb(0, 0, 0)');
    assert.match(m.texto, /usuario «brenvia», y la clave como contraseña/);
  } finally {
    await contexto.close();
  }
});

// Con la cabecera de la base dañada, la página de inicio no es el error interno sino la de
// recuperación, y su formulario restaura un backup: el archivo dañado queda al lado.
test('una base dañada ofrece restaurar un backup desde la página de inicio', async () => {
  const respaldo = path.join(datos, 'respaldo_bueno.db');
  fs.copyFileSync(db(), respaldo);
  const archivo = fs.openSync(db(), 'r+');
  fs.writeSync(archivo, Buffer.alloc(100, 'X'), 0, 100, 0);
  fs.closeSync(archivo);
  const danado = fs.readFileSync(db());
  const p = await paginaNueva();
  await p.goto(base + '/');
  assert.equal(await p.textContent('h1'), '❌ NO SE PUEDE LEER LA BASE DE DATOS');
  assert.equal(await p.textContent('#ruta_base'), db());
  assert.match(await p.textContent('#motivo_base'), /^El archivo no es una base de datos\. \(file is not a database\)$/);
  await estiloAplicado(p);
  await p.screenshot({ path: path.join(CAPTURAS, 'recuperacion.png'), fullPage: true });
  await p.setInputFiles('input[name="file_backup"]', respaldo);
  await Promise.all([p.waitForURL(base + '/restaurar-backup'), p.click('text=📥 Restaurar')]);
  assert.equal(await p.textContent('h1'), '¡BACKUP RESTAURADO CON ÉXITO!');
  assert.ok(danado.equals(fs.readFileSync(db() + '.dañada')));
  await Promise.all([p.waitForURL(base + '/'), p.click('text=⬅️ Volver al Inicio')]);
  assert.equal(await p.title(), 'Brenvia');
  await p.close();
});
