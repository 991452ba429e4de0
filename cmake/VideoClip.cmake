find_program(VORREL_FFMPEG ffmpeg)
# Test and example clips, made by ffmpeg at build time (VORREL_FFMPEG).
# vorrel_video_clip(<file> <seconds> AUDIO|NOAUDIO): a 160 x 120, 30 fps
# VP8 clip in WebM whose frame n shows n in binary in its upper half: eight
# bars 20 pixels wide, bar i white when bit i is set, else black; the lower
# half is red. AUDIO adds a 1 kHz stereo Vorbis tone at 48 kHz.
function(vorrel_video_clip file seconds audio)
  get_filename_component(_dir "${file}" DIRECTORY)
  set(_bars "lum='if(lt(Y,H/2),if(bitand(N,pow(2,floor(X/20))),235,16),82)':cb='if(lt(Y,H/2),128,90)':cr='if(lt(Y,H/2),128,240)'")
  set(_video -f lavfi -i "color=c=black:s=160x120:r=30:d=${seconds},format=yuv420p,geq=${_bars}")
  if(audio STREQUAL "AUDIO")
    set(_sound -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=${seconds}" -c:a libvorbis -ac 2 -shortest)
  else()
    set(_sound -an)
  endif()
  add_custom_command(OUTPUT "${file}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_dir}"
    COMMAND "${VORREL_FFMPEG}" -hide_banner -loglevel error -y ${_video} ${_sound} -c:v libvpx -b:v 1M -g 15 "${file}"
    VERBATIM)
endfunction()
