// Two animation frames after the document starts, the first one has been painted: say so to
// the benchmark's loopback listener (a frame, which every policy of the program allows).
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    frame.src = "http://127.0.0.1:18760/painted?route=" + encodeURIComponent(location.hash);
    document.documentElement.appendChild(frame);
  }),
);
