# The benchmark reads PDFs through the PDF module, which must lie beside it.
parlenza_copy_pdf_module(bench_documents)
